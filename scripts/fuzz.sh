#!/usr/bin/env bash
# Builds the fuzz preset (clang, ASan+UBSan, libFuzzer) and runs every fuzz
# target (fuzz/*_fuzz.cpp) for a bounded time, starting from its seeds in
# fuzz/corpus/<target>/. Several targets run at once. Fails when any target
# finds a problem; the input is kept in build/fuzz/findings/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target]
#
# Every target gets the same time, 30 s unless given; up to QARVO_FUZZ_JOBS
# targets (default: half the processors, at most 6: the machine is shared) run
# in parallel, so the wall time is about seconds-per-target times the number of
# targets over the jobs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/fuzz
per_target=30
default_jobs=$(( $(nproc) / 2 ))
(( default_jobs > 6 )) && default_jobs=6
jobs=${QARVO_FUZZ_JOBS:-$default_jobs}

if [[ $# -ge 1 ]]; then
  [[ $1 =~ ^[0-9]+$ && $1 -gt 0 ]] || { echo "fuzz.sh: seconds-per-target must be a positive number" >&2; exit 1; }
  per_target=$1
fi
[[ $jobs =~ ^[0-9]+$ ]] || { echo "fuzz.sh: QARVO_FUZZ_JOBS must be a number" >&2; exit 1; }
(( jobs < 1 )) && jobs=1

cd "$root"
mapfile -t targets < <(find fuzz -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
[[ ${#targets[@]} -gt 0 ]] || { echo "fuzz.sh: no fuzz/*_fuzz.cpp targets" >&2; exit 1; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

results=$(mktemp -d /tmp/qarvo-fuzz-results.XXXXXX)
trap 'rm -rf "$results"' EXIT

# Runs one target; its report goes to $results/<target>.out, its status to $results/<target>.status.
fuzz_one() {
  local target=$1 out=$results/$1.out
  local binary seeds work findings
  binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  if [[ -z "$binary" ]]; then
    echo "fuzz.sh: $target was not built" >"$out"
    echo 1 >"$results/$target.status"
    return
  fi
  seeds=$root/fuzz/corpus/$target
  work=$(mktemp -d "/tmp/qarvo-fuzz-$target.XXXXXX")
  findings=$build/findings/$target
  mkdir -p "$findings"
  local corpus_dirs=("$work")
  [[ -d "$seeds" ]] && corpus_dirs+=("$seeds")
  echo "== $target: ${per_target}s" >"$out"
  # New inputs go to the scratch directory; the committed seeds are only read.
  if "$binary" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "${corpus_dirs[@]}" >"$work/log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log" | sed 's/^/   /' >>"$out"
    echo 0 >"$results/$target.status"
  else
    tail -n 60 "$work/log" >>"$out"
    echo "fuzz.sh: $target found a problem; inputs in $findings" >>"$out"
    echo 1 >"$results/$target.status"
  fi
  rm -rf "$work"
}

echo "fuzzing ${#targets[@]} targets, ${per_target}s each, $jobs at once"
running=0
for target in "${targets[@]}"; do
  if (( running >= jobs )); then
    wait -n
    running=$(( running - 1 ))
  fi
  fuzz_one "$target" &
  running=$(( running + 1 ))
done
wait

status=0
for target in "${targets[@]}"; do
  if [[ "$(cat "$results/$target.status" 2>/dev/null)" == 0 ]]; then
    cat "$results/$target.out"
  else
    cat "$results/$target.out" >&2
    status=1
  fi
done
exit "$status"
