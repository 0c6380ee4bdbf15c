#!/usr/bin/env bash
# Builds both install.exe programs as genuine Windows GUI programs and the
# kit tool as a console program, with MinGW-w64, for both architectures:
#   preset windows   (64-bit, PE32+): build/windows/...
#   preset windows32 (32-bit, PE32, Windows NT 4.0 and later): build/windows32/...
# each with {interactive,unattended}/install.exe and tools/resdat/resdat.exe,
# and checks every program with scripts/pecheck.py: architecture,
# subsystem, header versions, and imports only from the system's own DLLs
# and only the functions of scripts/windows-imports.txt.
# Usage: scripts/build-windows.sh [windows|windows32]   (both by default)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(windows windows32)

status=0
for preset in "${presets[@]}"; do
  case $preset in
    windows) triple=x86_64-w64-mingw32 arch=x86-64 ;;
    windows32) triple=i686-w64-mingw32 arch=i386 ;;
    *) echo "build-windows: unknown preset $preset" >&2; exit 2 ;;
  esac
  if ! command -v $triple-g++ >/dev/null; then
    echo "build-windows: $triple-g++ missing (scripts/install-wine-deps.sh installs it)" >&2
    exit 1
  fi
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset -j2
  dir=build/$preset
  python3 scripts/pecheck.py --arch $arch --subsystem gui \
    $dir/interactive/install.exe $dir/unattended/install.exe || status=1
  # The kit tool is not part of the kits on the disk; the C++ library's
  # streams and file system part it uses import functions of Windows 2000
  # and msvcrt.dll of Windows XP, so its 32-bit build needs Windows XP.
  newest=()
  [ $arch = i386 ] && newest=(--newest XP)
  python3 scripts/pecheck.py --arch $arch --subsystem console "${newest[@]}" \
    $dir/tools/resdat/resdat.exe || status=1
done
# The check itself: tiny programs that it must pass or fail.
python3 tests/packaging/test_pecheck.py . || status=1
[ $status -eq 0 ] || echo "build-windows: a program fails the import check (scripts/pecheck.py)" >&2
exit $status
