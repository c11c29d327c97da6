#!/usr/bin/env bash
# Compares the classification throughput of qarvo-pcap (time inside libqarvo3's
# calls) with that of the peer DPI reader ndpiReader (package libndpi-bin), on
# the same capture, one thread each.
#
#   scripts/bench-compare.sh [--packets N | --copies N] [--each] [CAPTURE...]
#
# The committed captures hold a few flows each, too few packets for a steady
# figure, so the captures given (default: every tests/captures/*.pcap) are first
# replicated by scripts/replicate_capture.py into one mixed capture under
# build/bench-compare/: every flow copied with distinct client addresses until
# the capture holds at least N packets (--packets, default 300000), or exactly
# --copies N times (--copies 1 uses a single capture as it is). With --each,
# every capture is also replicated and compared on its own.
#
# Uses the release preset's qarvo-pcap (built first when missing), or the one
# named by $QARVO_PCAP.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${QARVO_PCAP:-$root/build/release/tools/qarvo-pcap/qarvo-pcap}
work=$root/build/bench-compare

die() { echo "bench-compare.sh: $*" >&2; exit 1; }
usage="usage: scripts/bench-compare.sh [--packets N | --copies N] [--each] [CAPTURE...]"

size=(--min-packets 300000)
each=0
captures=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --packets) [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || die "$usage"; size=(--min-packets "$2"); shift 2 ;;
    --copies) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || die "$usage"; size=(--copies "$2"); shift 2 ;;
    --each) each=1; shift ;;
    -h | --help) echo "$usage"; exit 0 ;;
    -*) die "$usage" ;;
    *) captures+=("$1"); shift ;;
  esac
done
if [[ ${#captures[@]} -eq 0 ]]; then
  captures=("$root"/tests/captures/*.pcap)
fi
for capture in "${captures[@]}"; do
  [[ -r "$capture" ]] || die "cannot read $capture"
done

if [[ ! -x "$tool" ]]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target qarvo-pcap >/dev/null)
fi

# Prints the capture to measure for the captures given: a replicated one under
# $work (made again only when older than its inputs), or a lone capture itself.
prepare() {
  if [[ $# -eq 1 && "${size[*]}" == "--copies 1" ]]; then
    echo "$1"
    return
  fi
  local name
  name=$(for c in "$@"; do basename "$c" .pcap; done | paste -sd+)
  [[ $# -gt 1 ]] && name="mixed-$name"
  local suffix="p${size[1]}"  # at least N packets
  [[ ${size[0]} == --copies ]] && suffix="x${size[1]}"
  local out="$work/$name-$suffix.pcap"
  local stale=0 c
  for c in "$@" "$root/scripts/replicate_capture.py"; do [[ "$out" -nt "$c" ]] || stale=1; done
  if [[ $stale -eq 1 ]]; then
    mkdir -p "$work"
    python3 "$root/scripts/replicate_capture.py" "$@" "$out" "${size[@]}" >&2 || { rm -f "$out"; die "cannot replicate $*"; }
  fi
  echo "$out"
}

json_field() {
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])["stats"][sys.argv[2]])' "$1" "$2"
}

compare() {
  local capture=$1 stats qarvo_pps qarvo_packets line peer_pps
  echo "capture: $capture"
  stats=$("$tool" --json --stats -j 1 "$capture" 2>/dev/null | grep '^{"stats"') || die "qarvo-pcap failed on $capture"
  qarvo_pps=$(json_field "$stats" packets_per_second)
  qarvo_packets=$(json_field "$stats" tcp_udp_packets)
  printf '%-12s %14.0f packets/s  (%s TCP/UDP packets, %s flows, time inside the library)\n' qarvo-pcap \
    "$qarvo_pps" "$qarvo_packets" "$(json_field "$stats" flows)"

  if ! command -v ndpiReader >/dev/null; then
    echo "ndpiReader is not installed (package libndpi-bin): no comparison"
    return
  fi
  # ndpiReader prints e.g. "nDPI throughput:       112.05 K pps / 256.11 Mb/sec".
  line=$(ndpiReader -i "$capture" 2>/dev/null | grep 'nDPI throughput:') || die "ndpiReader failed on $capture"
  peer_pps=$(awk '{ v = $3; u = $4; m = (u == "K") ? 1e3 : (u == "M") ? 1e6 : (u == "G") ? 1e9 : 1;
                    if (u == "pps") m = 1; printf "%.0f", v * m }' <<<"$line")
  printf '%-12s %14.0f packets/s  (its own processing time)\n' ndpiReader "$peer_pps"
  python3 -c 'import sys; q, p = float(sys.argv[1]), float(sys.argv[2]); print(f"ratio        {q / p:.2f} (qarvo-pcap / ndpiReader)" if p else "ratio        n/a")' \
    "$qarvo_pps" "$peer_pps"
}

compare "$(prepare "${captures[@]}")"
if [[ $each -eq 1 && ${#captures[@]} -gt 1 ]]; then
  for capture in "${captures[@]}"; do
    echo
    compare "$(prepare "$capture")"
  done
fi
