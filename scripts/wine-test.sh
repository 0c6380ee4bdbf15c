#!/usr/bin/env bash
# Builds the Windows programs (64-bit and 32-bit, each through the import
# check) and runs the installer scenarios under Wine, each compared with
# the same scenario through our Linux layer. Installs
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
  # Both architectures, each program through the import check.
  scripts/build-windows.sh
else
  echo "wine-test: no MinGW-w64, no Windows build" >&2
fi
# The 32-bit programs run under Wine only where the kernel runs i386 code;
# elsewhere one line says so and they are skipped. The 64-bit scenarios
# name the 64-bit loader, so wine32 being there or not changes nothing.
wine32=0
if i386=$(scripts/i386-probe.sh); then
  if scripts/install-wine-deps.sh --wine32 >/dev/null; then
    wine32=1
  else
    echo "wine-test: wine32:i386 cannot be installed here; the 32-bit programs are not run under Wine" >&2
  fi
else
  echo "wine-test: $i386; the 32-bit programs are not run under Wine (skipped)"
fi
cmake --preset wine >/dev/null
cmake --build --preset wine -j2
# The scenarios share one Wine session and run one at a time.
ctest --preset wine
if [ $wine32 -eq 1 ]; then
  # The 32-bit programs, under Windows NT 4.0 and 2000 as Wine reports them.
  ctest --test-dir build/wine -L '^wine32$' --output-on-failure --timeout 300
fi
