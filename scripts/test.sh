#!/usr/bin/env bash
# Builds everything and runs all tests. Usage: scripts/test.sh [preset]
# (ci by default; asan builds the tests with the sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-ci}
scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset" -j2
