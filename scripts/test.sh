#!/usr/bin/env bash
# Builds the library with its tests (warnings are errors) and runs the whole suite.
#   scripts/test.sh [preset]     preset: release (default), debug, asan, tsan
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
./scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
