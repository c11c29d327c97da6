#!/usr/bin/env bash
# Installs what is missing, builds the library and its host tool (release), and classifies the
# flows of the given captures (by default a bundled SSH capture).
#   scripts/run.sh [capture...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target qarvo-pcap
captures=("$@")
[[ ${#captures[@]} -gt 0 ]] || captures=(tests/captures/ssh.pcap)
for capture in "${captures[@]}"; do
  echo "== $capture"
  build/release/tools/qarvo-pcap/qarvo-pcap --services tests/captures/services.txt "$capture"
done
