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
if ! scripts/install-wine-deps.sh imagemagick; then
  echo "wine-test: Wine or MinGW-w64 not installable here; the Wine tests will be skipped" >&2
fi
if command -v x86_64-w64-mingw32-g++ >/dev/null; then
  # Both architectures, each program through the import check.
  scripts/build-windows.sh
else
  echo "wine-test: no MinGW-w64, no Windows build" >&2
fi
cmake --preset wine >/dev/null
cmake --build --preset wine -j2
# The scenarios share one Wine session and run one at a time.
ctest --preset wine

# The 32-bit programs under the 32-bit Wine of an i386 chroot (built once,
# kept in a cache outside the repository), with an emulator registered
# where the kernel runs no i386 code; the host keeps no foreign
# architecture and no i386 package, and what setup mounted and registered
# is undone at the end however the run ends. Without CI, a machine where
# that cannot be set up skips them with one line; in CI that fails.
if [ ! -f build/windows32/unattended/install.exe ]; then
  echo "wine-test: no 32-bit Windows build; the 32-bit programs are not run under Wine (skipped)"
  [ -n "${CI:-}" ] && exit 1
  exit 0
fi
trap 'scripts/wine32.sh teardown' EXIT
start=$SECONDS
if ! why=$(scripts/wine32.sh setup 2>&1 >/dev/null); then
  echo "wine-test: 32-bit Wine: ${why##*$'\n'}" >&2
  [ -n "${CI:-}" ] && exit 1
  echo "wine-test: the 32-bit programs are not run under Wine (skipped)"
  exit 0
fi
echo "wine-test: 32-bit Wine ready in $((SECONDS - start)) s"
# Under Windows NT 4.0 and 2000 as Wine reports them.
ctest --test-dir build/wine -L '^wine32$' --output-on-failure
echo "wine-test: the 32-bit part took $((SECONDS - start)) s"
