#!/usr/bin/env bash
# Installs the build into a prefix and builds hosts against the installed tree only.
#   check_install.sh install      <build-dir> <prefix>
#   check_install.sh pkg-config   <prefix> <work-dir>   a C host through pkg-config
#   check_install.sh find-package <prefix> <work-dir>   a C host through find_package(qarvo3)
#   check_install.sh parsers      <prefix> <work-dir>   a C++ host of the parser headers
# CC and CXX name the compilers, SANITIZE the -fsanitize= flags the library was built with.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=$1
CC=${CC:-cc}
CXX=${CXX:-c++}
read -r -a sanitize <<<"${SANITIZE:-}"

if [[ $mode == install ]]; then
  rm -rf "$3"
  cmake --install "$2" --prefix "$3" >/dev/null
  exit 0
fi

prefix=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name qarvo3.pc | head -n 1)")
libdir=$(pkg-config --variable=libdir qarvo3)
read -r -a cflags <<<"$(pkg-config --cflags qarvo3)"
read -r -a libs <<<"$(pkg-config --libs qarvo3)"

case $mode in
  pkg-config)
    "$CC" -std=c11 -Wall -Wextra -Werror "${sanitize[@]}" "${cflags[@]}" -c "$here/ssh_host.c" -o "$work/ssh_host.o"
    # Linked by the C++ driver: a sanitizer build of the library needs its C++ runtime.
    "$CXX" "${sanitize[@]}" "$work/ssh_host.o" "${libs[@]}" -Wl,-rpath,"$libdir" -o "$work/ssh_host"
    "$work/ssh_host"
    ;;
  find-package)
    cmake -S "$here/find_package_host" -B "$work" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DHOST_SANITIZE="${SANITIZE:-}" >/dev/null
    cmake --build "$work" >/dev/null
    "$work/ssh_host"
    ;;
  parsers)
    "$CXX" -std=c++20 -Wall -Wextra -Werror "${sanitize[@]}" "${cflags[@]}" "$here/parsers_host.cpp" \
           "${libs[@]}" -Wl,-rpath,"$libdir" -o "$work/parsers_host"
    "$work/parsers_host"
    ;;
  *)
    echo "check_install.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
