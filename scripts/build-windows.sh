#!/usr/bin/env bash
# Builds both install.exe programs as genuine Windows GUI programs and the
# kit tool as a console program, with MinGW-w64, for both architectures:
#   preset windows   (64-bit, PE32+): build/windows/...
#   preset windows32 (32-bit, PE32, Windows NT 4.0 and later): build/windows32/...
# each with {interactive,unattended}/install.exe, tools/resdat/resdat.exe
# and tools/showkey.exe; each build checks every program with
# scripts/pecheck.py: architecture, subsystem, header versions, and imports
# only from the system's own DLLs and only the functions of
# scripts/windows-imports.txt. Then the check is tried on tiny programs.
# Usage: scripts/build-windows.sh [windows|windows32]   (both by default)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(windows windows32)

# Both cross tool chains (the check's own test builds with each), installed
# when run as root, named otherwise.
mingw=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-i686)
if ! scripts/install-deps.sh "${mingw[@]}"; then
  echo "build-windows: the Windows builds need the packages named above; run scripts/build-windows.sh" \
    "(or scripts/install-deps.sh ${mingw[*]}) as root to install them" >&2
  exit 1
fi

status=0
for preset in "${presets[@]}"; do
  case $preset in
    windows) triple=x86_64-w64-mingw32 ;;
    windows32) triple=i686-w64-mingw32 ;;
    *) echo "build-windows: unknown preset $preset" >&2; exit 2 ;;
  esac
  if ! command -v $triple-g++ >/dev/null; then
    echo "build-windows: $triple-g++ missing (scripts/install-wine-deps.sh installs it)" >&2
    exit 1
  fi
  cmake --preset $preset >/dev/null
  # The build ends with the import check of each program (target
  # import_check, cmake/import-check.cmake) and fails with it.
  cmake --build --preset $preset -j2 || status=1
done
# The check itself: tiny programs that it must pass or fail.
python3 tests/packaging/test_pecheck.py . || status=1
[ $status -eq 0 ] || echo "build-windows: a build or the import check failed" >&2
exit $status
