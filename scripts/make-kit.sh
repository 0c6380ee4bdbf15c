#!/usr/bin/env bash
# Makes the release: dist/ with one folder and one zip per kit, laid out as
# they go on a disk, and the Debian package of the Linux programs.
#
#   dist/interactive/   install.exe (32-bit), RADUDIVA.DAT, README.TXT, SHA256SUMS
#   dist/unattended/    install.exe (32-bit), RIDURIDE.DAT, README.TXT, SHA256SUMS
#   dist/krand-interactive.zip, dist/krand-unattended.zip   (each holds its folder)
#   dist/krand-setup_VERSION_ARCH.deb
#
# The same commit gives the same bytes: no time stamps in the programs
# (linked with --no-insert-timestamp, no symbols, no build paths), every file
# and zip entry dated from the commit (SOURCE_DATE_EPOCH when set, else the
# commit's time), entries in a fixed order with fixed attributes.
#
# Usage: scripts/make-kit.sh [--no-deb] [--out DIR] [--build DIR]
#   (dist/ and build/kit/ by default)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

out=dist
build=build/kit
deb=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-deb) deb=0 ;;
    --out) out=$2; shift ;;
    --build) build=$2; shift ;;
    *) echo "usage: scripts/make-kit.sh [--no-deb] [--out DIR] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "make-kit: no git commit to date the kit from; set SOURCE_DATE_EPOCH" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH

# The 32-bit programs, built for the kit alone: stripped, and the source
# folder left out of anything the compiler records.
mkdir -p "$build"
build=$(cd "$build" && pwd)
# Given through the environment, so that they add to the tool chain's own
# flags (static linking, header versions) instead of replacing them.
CXXFLAGS="-ffile-prefix-map=$src=." CFLAGS="-ffile-prefix-map=$src=." LDFLAGS="-s" \
  cmake --preset windows32 -B "$build/windows32" >/dev/null
cmake --build "$build/windows32" -j2 --target install_interactive install_unattended

rm -rf "$out"
mkdir -p "$out"
for kit in interactive unattended; do
  case $kit in
    interactive) dat=RADUDIVA.DAT ;;
    unattended) dat=RIDURIDE.DAT ;;
  esac
  python3 scripts/pecheck.py --arch i386 --subsystem gui "$build/windows32/$kit/install.exe" >/dev/null
  dir=$out/$kit
  mkdir -p "$dir"
  cp "$build/windows32/$kit/install.exe" "$dir/install.exe"
  cp "sample/$kit/system32/$dat" "$dir/$dat"
  # A text for Windows: CR LF line ends.
  sed 's/$/\r/' "scripts/kit/README-$kit.txt" >"$dir/README.TXT"
  (cd "$dir" && sha256sum "$dat" README.TXT install.exe >SHA256SUMS)
  chmod 644 "$dir"/*
  touch -d "@$SOURCE_DATE_EPOCH" "$dir"/* "$dir"
  python3 scripts/kit/zipdir.py "$dir" "$out/krand-$kit.zip"
done

if [ $deb -eq 1 ]; then
  CXXFLAGS="-ffile-prefix-map=$src=." CFLAGS="-ffile-prefix-map=$src=." \
    cmake --preset package -B "$build/package" >/dev/null
  cmake --build "$build/package" -j2
  (cd "$build/package" && cpack -G DEB -B "$build/package/cpack" >/dev/null)
  cp "$build"/package/cpack/*.deb "$out/"
fi
touch -d "@$SOURCE_DATE_EPOCH" "$out"/* "$out"
(cd "$out" && ls -l)
