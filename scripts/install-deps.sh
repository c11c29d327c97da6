#!/usr/bin/env bash
# Installs the Debian packages the library, its tests and its tools need.
# Idempotent and quiet when everything is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  libhyperscan-dev libhtp-dev libnghttp2-dev
  libboost1.81-dev libboost-iostreams1.81-dev
  libfmt-dev zlib1g-dev libpcap-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
# Tools that make and replay the real-traffic captures and compare with the peer library.
if [[ "${QARVO_WITH_CAPTURE_TOOLS:-0}" == 1 ]]; then
  packages+=(tcpdump iproute2 openssh-server openssh-client openssl curl nginx-light nghttp2-client nghttp2-server libndpi-bin python3 ethtool)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
