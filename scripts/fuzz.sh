#!/usr/bin/env bash
# Builds the fuzz preset (clang, ASan+UBSan, libFuzzer) and runs every fuzz
# target for a bounded time, starting from its seeds in fuzz/corpus/<target>/.
# Fails when any target finds a problem; the input is kept in
# build/fuzz/findings/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target]
#
# Without an argument the targets share 200 seconds of fuzzing (at least 10 s
# each), so that a run with an incremental build stays under five minutes.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/fuzz
total_budget=200
minimum_per_target=10

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

mapfile -t targets < <(sed -n 's/^[[:space:]]*qarvo_add_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt | sort -u)
[[ ${#targets[@]} -gt 0 ]] || { echo "fuzz.sh: no fuzz targets declared in fuzz/CMakeLists.txt" >&2; exit 1; }

if [[ $# -ge 1 ]]; then
  [[ $1 =~ ^[0-9]+$ && $1 -gt 0 ]] || { echo "fuzz.sh: seconds-per-target must be a positive number" >&2; exit 1; }
  per_target=$1
else
  per_target=$(( total_budget / ${#targets[@]} ))
  (( per_target < minimum_per_target )) && per_target=$minimum_per_target
fi

status=0
for target in "${targets[@]}"; do
  binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  [[ -n "$binary" ]] || { echo "fuzz.sh: $target was not built" >&2; status=1; continue; }
  seeds=$root/fuzz/corpus/$target
  work=$(mktemp -d "/tmp/qarvo-fuzz-$target.XXXXXX")
  findings=$build/findings/$target
  mkdir -p "$findings"
  corpus_dirs=("$work")
  [[ -d "$seeds" ]] && corpus_dirs+=("$seeds")
  echo "== $target: ${per_target}s"
  # New inputs go to the scratch directory; the committed seeds are only read.
  if ! "$binary" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${corpus_dirs[@]}" >"$work/log" 2>&1; then
    tail -n 60 "$work/log" >&2
    echo "fuzz.sh: $target found a problem; inputs in $findings" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log" | sed 's/^/   /'
  fi
  rm -rf "$work"
done
exit "$status"
