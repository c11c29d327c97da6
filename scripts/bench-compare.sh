#!/usr/bin/env bash
# Compares the classification throughput of qarvo-pcap (time inside libqarvo3's
# calls) with that of the peer DPI reader ndpiReader (package libndpi-bin), on
# the same capture, one thread each.
#
#   scripts/bench-compare.sh CAPTURE
#
# Uses the release preset's qarvo-pcap (built first when missing), or the one
# named by $QARVO_PCAP.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${QARVO_PCAP:-$root/build/release/tools/qarvo-pcap/qarvo-pcap}

die() { echo "bench-compare.sh: $*" >&2; exit 1; }
[[ $# -eq 1 ]] || die "usage: scripts/bench-compare.sh CAPTURE"
capture=$1
[[ -r "$capture" ]] || die "cannot read $capture"

if [[ ! -x "$tool" ]]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target qarvo-pcap >/dev/null)
fi

stats=$("$tool" --json --stats -j 1 "$capture" | grep '^{"stats"') || die "qarvo-pcap failed on $capture"
qarvo_pps=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["stats"]["packets_per_second"])' "$stats")
qarvo_packets=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["stats"]["tcp_udp_packets"])' "$stats")
printf '%-12s %14.0f packets/s  (%s TCP/UDP packets, time inside the library)\n' qarvo-pcap "$qarvo_pps" "$qarvo_packets"

if ! command -v ndpiReader >/dev/null; then
  echo "ndpiReader is not installed (package libndpi-bin): no comparison"
  exit 0
fi
# ndpiReader prints e.g. "nDPI throughput:       112.05 K pps / 256.11 Mb/sec".
line=$(ndpiReader -i "$capture" 2>/dev/null | grep 'nDPI throughput:') || die "ndpiReader failed on $capture"
peer_pps=$(awk '{ v = $3; u = $4; m = (u == "K") ? 1e3 : (u == "M") ? 1e6 : (u == "G") ? 1e9 : 1;
                  if (u == "pps") m = 1; printf "%.0f", v * m }' <<<"$line")
printf '%-12s %14.0f packets/s  (its own processing time)\n' ndpiReader "$peer_pps"
python3 -c 'import sys; q, p = float(sys.argv[1]), float(sys.argv[2]); print(f"ratio        {q / p:.2f} (qarvo-pcap / ndpiReader)" if p else "ratio        n/a")' \
  "$qarvo_pps" "$peer_pps"
