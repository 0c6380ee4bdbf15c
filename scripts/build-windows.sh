#!/usr/bin/env bash
# Builds both install.exe programs as genuine 64-bit Windows GUI programs
# with MinGW-w64 (preset windows: build/windows/{interactive,unattended}/
# install.exe), and the kit tool as a console program (build/windows/tools/
# resdat/resdat.exe), and checks that each needs no DLL beyond the system's
# own.
# Usage: scripts/build-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
  echo "build-windows: x86_64-w64-mingw32-g++ missing (scripts/install-wine-deps.sh installs it)" >&2
  exit 1
fi
cmake --preset windows >/dev/null
cmake --build --preset windows -j2

# Static linking leaves only Windows' own libraries to import.
allowed='^(ADVAPI32|KERNEL32|USER32|msvcrt)\.dll$'
status=0
for exe in build/windows/interactive/install.exe build/windows/unattended/install.exe \
           build/windows/tools/resdat/resdat.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  subsystem=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^Subsystem[[:space:]]*//p')
  echo "$exe: $(echo $dlls) ; subsystem $subsystem"
  for dll in $dlls; do
    if ! [[ $dll =~ $allowed ]]; then
      echo "build-windows: $exe needs $dll" >&2
      status=1
    fi
  done
  case $exe in
    */resdat.exe) want="Windows CUI" ;;
    *) want="Windows GUI" ;;
  esac
  case $subsystem in *"$want"*) ;; *) echo "build-windows: $exe is not a $want program" >&2; status=1 ;; esac
done
exit $status
