#!/usr/bin/env bash
# Makes the release: dist/ with one folder, one zip and one floppy image per
# kit, laid out as they go on a disk, and the Debian package of the Linux
# programs.
#
#   dist/interactive/   install.exe (32-bit), RADUDIVA.DAT, README.TXT, SHA256.TXT
#   dist/unattended/    install.exe (32-bit), RIDURIDE.DAT, README.TXT, SHA256.TXT
#   dist/krand-interactive.zip, dist/krand-unattended.zip   (each holds its folder)
#   dist/krand-interactive.img, dist/krand-unattended.img   (1.44 MB FAT12 floppies)
#   dist/krand-setup_VERSION_ARCH.deb
#
# The same commit gives the same bytes: no time stamps in the programs
# (linked with --no-insert-timestamp, no symbols, no build paths), every file,
# zip entry and floppy entry dated from the commit (SOURCE_DATE_EPOCH when
# set, else the commit's time), entries in a fixed order with fixed
# attributes, the floppies' serial numbers from the commit's time.
#
# The output folder may hold other files: only the files listed in its
# .make-kit-files (those an earlier run made) are replaced or removed, and a
# run whose files would take the place of any other file stops before it
# builds anything (exit 2).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

usage="usage: scripts/make-kit.sh [--no-deb] [--out DIR] [--build DIR]   (dist/ and build/kit/ by default)"
bad_usage() {
  echo "make-kit: $1" >&2
  echo "$usage" >&2
  exit 2
}
out=$src/dist
build=$src/build/kit
deb=1
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --no-deb) deb=0 ;;
    --out | --build)
      if [ $# -lt 2 ] || [ -z "$2" ]; then bad_usage "$1 needs a folder"; fi
      if [ "$1" = --out ]; then out=$2; else build=$2; fi
      shift ;;
    *) bad_usage "unknown argument '$1'" ;;
  esac
  shift
done
# Folders given are taken from where the script was called.
[[ $out == /* ]] || out=$PWD/$out
[[ $build == /* ]] || build=$PWD/$build
cd "$src"

kits=(interactive unattended)
kit_dat() { case $1 in interactive) echo RADUDIVA.DAT ;; unattended) echo RIDURIDE.DAT ;; esac; }
# The volume labels of the floppies.
kit_label() { case $1 in interactive) echo "KRAND INT" ;; unattended) echo "KRAND UNATT" ;; esac; }
# Each kit's own serial number, from the commit's time, so that a machine
# that tells floppies apart by it sees two disks.
kit_serial() {
  local n
  case $1 in interactive) n=1 ;; unattended) n=2 ;; esac
  printf %08X $(((SOURCE_DATE_EPOCH + n) & 0xFFFFFFFF))
}

# What this run writes into the output folder, relative to it. The .deb's
# name is known after the build; any krand-setup_*.deb is taken as its.
made=()
for kit in "${kits[@]}"; do
  made+=("$kit/install.exe" "$kit/$(kit_dat "$kit")" "$kit/README.TXT" "$kit/SHA256.TXT"
    "krand-$kit.zip" "krand-$kit.img")
done

# The files an earlier run made, as it listed them; a line that could name
# anything else (another folder, ..) is ignored, and so is never removed.
manifest=.make-kit-files
old=()
if [ -f "$out/$manifest" ]; then
  while IFS= read -r line; do
    [[ $line =~ ^((interactive|unattended)/)?[A-Za-z0-9][A-Za-z0-9._+~-]*$ ]] && old+=("$line")
  done <"$out/$manifest"
fi
ours() {
  local f
  for f in "${old[@]}"; do [ "$f" = "$1" ] && return 0; done
  return 1
}
in_the_way() {
  bad=$1
  echo "make-kit: $out/$bad is in the way: an earlier run of make-kit.sh did not make it" \
    "(it is not in $out/$manifest); move it away or choose another --out" >&2
  exit 2
}
if [ -e "$out" ] && [ ! -d "$out" ]; then
  bad_usage "$out is not a folder"
fi
for kit in "${kits[@]}"; do
  if { [ -e "$out/$kit" ] || [ -L "$out/$kit" ]; } && [ ! -d "$out/$kit" ]; then in_the_way "$kit"; fi
done
for f in "${made[@]}"; do
  if [ -e "$out/$f" ] || [ -L "$out/$f" ]; then
    { ours "$f" && [ ! -d "$out/$f" ]; } || in_the_way "$f"
  fi
done
if [ $deb -eq 1 ] && [ -d "$out" ]; then
  for f in "$out"/krand-setup_*.deb; do
    if [ -e "$f" ] || [ -L "$f" ]; then
      { ours "${f#"$out"/}" && [ ! -d "$f" ]; } || in_the_way "${f#"$out"/}"
    fi
  done
fi

# The tools: MinGW-w64 for the 32-bit programs, mtools for the floppies
# (dosfstools for the check of them), dpkg-dev for the .deb; installed when
# run as root, named otherwise.
pkgs=(g++-mingw-w64-i686 binutils-mingw-w64-i686 mtools dosfstools)
[ $deb -eq 1 ] && pkgs+=(dpkg-dev)
if ! scripts/install-deps.sh "${pkgs[@]}"; then
  echo "make-kit: the kit needs the packages named above; run scripts/make-kit.sh" \
    "(or scripts/install-deps.sh ${pkgs[*]}) as root to install them" >&2
  exit 1
fi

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
# Given through the environment, so that they add to the tool chain's own
# flags (static linking, header versions) instead of replacing them.
CXXFLAGS="-ffile-prefix-map=$src=." CFLAGS="-ffile-prefix-map=$src=." LDFLAGS="-s" \
  cmake --preset windows32 -B "$build/windows32" >/dev/null
cmake --build "$build/windows32" -j2 --target install_interactive install_unattended

# Everything is made in a scratch folder first, so that the zips and floppies
# hold the kit's files alone and a failed run leaves the output as it was.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for kit in "${kits[@]}"; do
  dat=$(kit_dat "$kit")
  python3 scripts/pecheck.py --arch i386 --subsystem gui "$build/windows32/$kit/install.exe" >/dev/null
  dir=$stage/$kit
  mkdir -p "$dir"
  cp "$build/windows32/$kit/install.exe" "$dir/install.exe"
  cp "sample/$kit/system32/$dat" "$dir/$dat"
  # Texts for Windows: CR LF line ends (sha256sum -c takes them too).
  sed 's/$/\r/' "scripts/kit/README-$kit.txt" >"$dir/README.TXT"
  (cd "$dir" && sha256sum install.exe "$dat" README.TXT | sed 's/$/\r/' >SHA256.TXT)
  chmod 644 "$dir"/*
  touch -d "@$SOURCE_DATE_EPOCH" "$dir"/*
  python3 scripts/kit/zipdir.py "$dir" "$stage/krand-$kit.zip"
  scripts/kit/floppy.sh "$stage/krand-$kit.img" "$(kit_label "$kit")" "$(kit_serial "$kit")" \
    "$dir/install.exe" "$dir/$dat" "$dir/README.TXT" "$dir/SHA256.TXT"
done

if [ $deb -eq 1 ]; then
  CXXFLAGS="-ffile-prefix-map=$src=." CFLAGS="-ffile-prefix-map=$src=." \
    cmake --preset package -B "$build/package" >/dev/null
  cmake --build "$build/package" -j2
  (cd "$build/package" && cpack -G DEB -B "$build/package/cpack" >/dev/null)
  for f in "$build"/package/cpack/*.deb; do
    name=$(basename "$f")
    if [ -e "$out/$name" ] && ! ours "$name"; then in_the_way "$name"; fi
    cp "$f" "$stage/$name"
    made+=("$name")
  done
fi
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*.*

# Into the output folder, each file as the installers save theirs (a synced
# scratch file renamed over the old one, the folder synced), the list of
# what this run made last: see scripts/kit/publish.sh.
printf '%s\n' "${old[@]}" >"$stage/.old-files"
printf '%s\n' "${made[@]}" >"$stage/.new-files"
scripts/kit/publish.sh "$stage" "$out" "$stage/.old-files" "$stage/.new-files"
(cd "$out" && ls -l -- "${made[@]}")
