#!/usr/bin/env bash
# Compares whole runs of qarvo-pcap with the peer DPI reader ndpiReader (package
# libndpi-bin) on one core, on captures made of many copies of the flows of the
# captures given (default: every tests/captures/*.pcap); see
# scripts/bench_compare.py for what it prints.
#
#   scripts/bench-compare.sh [--core N] [--runs N] [--packets N] [--each] [--jobs 1,2,4,8]
#                            [--job-cores LIST] [CAPTURE...]
#
# Uses the release preset's qarvo-pcap and benchmark program (built first), or
# the qarvo-pcap named by $QARVO_PCAP.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${QARVO_PCAP:-$root/build/release/tools/qarvo-pcap/qarvo-pcap}

options=()
captures=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --core | --runs | --packets | --jobs | --job-cores) [[ $# -ge 2 ]] || { echo "bench-compare.sh: $1 needs a value" >&2; exit 1; }
      options+=("$1" "$2"); shift 2 ;;
    --each) options+=("$1"); shift ;;
    -h | --help) sed -n '2,11p' "$0"; exit 0 ;;
    -*) echo "bench-compare.sh: unknown option $1" >&2; exit 1 ;;
    *) captures+=("$1"); shift ;;
  esac
done
[[ ${#captures[@]} -gt 0 ]] || captures=("$root"/tests/captures/*.pcap)

if [[ -z ${QARVO_PCAP:-} ]]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target qarvo-pcap qarvo_bench >/dev/null)
fi
exec python3 "$root/scripts/bench_compare.py" --tool "$tool" --work "$root/build/bench-compare" "${options[@]}" \
  "${captures[@]}"
