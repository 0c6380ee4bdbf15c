#!/usr/bin/env bash
# Builds the Windows programs and runs the installer scenarios under Wine,
# each compared with the same scenario through our Linux layer. Installs
# MinGW-w64, Wine, Xvfb and xdotool when missing (as root on Debian);
# where they cannot be had the Wine tests report SKIPPED.
# Usage: scripts/wine-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
if ! scripts/install-wine-deps.sh; then
  echo "wine-test: Wine or MinGW-w64 not installable here; the Wine tests will be skipped" >&2
fi
if command -v x86_64-w64-mingw32-g++ >/dev/null; then
  scripts/build-windows.sh
else
  echo "wine-test: no MinGW-w64, no Windows build" >&2
fi
cmake --preset wine >/dev/null
cmake --build --preset wine -j2
# The scenarios share one Wine session and run one at a time.
ctest --preset wine
