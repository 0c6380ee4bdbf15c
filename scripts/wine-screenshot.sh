#!/usr/bin/env bash
# Draws the interactive installer's dialog with Wine on a virtual X screen
# and saves it as docs/dialog-wine.png: the Windows build, a fresh Wine
# prefix, the scenario "interactive-refresh-missing" of tests/wine with a
# monitor and "1 Meg" chosen. Usage: scripts/wine-screenshot.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-docs/dialog-wine.png}")

scripts/install-deps.sh
scripts/install-wine-deps.sh imagemagick
scripts/build-windows.sh windows >/dev/null
cmake --preset wine >/dev/null
cmake --build --preset wine -j2 >/dev/null

driver=(python3 "$root/tests/wine/winediff.py")
state=$(mktemp -d)
trap '"${driver[@]}" stop --state "$state" >/dev/null; rm -rf "$state"' EXIT
"${driver[@]}" start --state "$state"
mkdir -p "$(dirname "$out")"
"${driver[@]}" screenshot --state "$state" --scenario interactive-refresh-missing \
  --windows-interactive "$root/build/windows/interactive/install.exe" \
  --probe "$root/build/wine/tests/wine/winprobe.exe" --out "$out"
