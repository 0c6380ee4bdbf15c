#!/usr/bin/env bash
# Puts the kit made in STAGE into the output folder OUT, each file as the
# installers save theirs: a scratch file beside it (OUT/NAME.~XXXXXX, made
# new), synced, renamed over the old file, the folder synced. A run killed
# at any moment leaves every name with its old bytes or its new ones.
#
#   scripts/kit/publish.sh STAGE OUT OLD NEW
#
# OLD and NEW are files listing, one a line, the names (relative to OUT)
# that the earlier run made (from OUT/.make-kit-files) and that this run
# makes (each in STAGE). The list OUT/.make-kit-files is written first with
# both, so that a run stopped half-way leaves none of them unlisted; the
# files come; the earlier ones this run does not make go; the list naming
# the new ones comes last. Scratch files of these names left by a killed
# run are removed first.
set -euo pipefail
stage=$1 out=$2
mapfile -t old < <(sed '/^$/d' "$3")
mapfile -t new < <(sed '/^$/d' "$4")
manifest=.make-kit-files

# Makes a new entry in a folder last, by syncing the folder.
sync_folder() { sync -- "$1"; }

# Publishes the file SRC as OUT/NAME.
put() {
  local dest=$out/$2 scratch
  scratch=$(mktemp -- "$dest.~XXXXXX")
  cp -p -- "$1" "$scratch"
  sync -- "$scratch"
  mv -fT -- "$scratch" "$dest"
  sync_folder "${dest%/*}"
}

# The folders, each made durable in its parent.
if [ ! -d "$out" ]; then
  mkdir -p -- "$out"
  sync_folder "$(dirname -- "$out")"
fi
for f in "${new[@]}"; do
  dir=$(dirname -- "$f")
  if [ "$dir" != . ] && [ ! -d "$out/$dir" ]; then
    mkdir -- "$out/$dir"
    sync_folder "$out"
  fi
done

# A killed run's scratch files: only the names put makes.
for f in "${old[@]}" "${new[@]}" "$manifest"; do
  for s in "$out/$f".~??????; do
    if [[ ${s##*.~} =~ ^[A-Za-z0-9]{6}$ ]] && [ -f "$s" ] && [ ! -L "$s" ]; then
      rm -f -- "$s"
    fi
  done
done

lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
printf '%s\n' "${old[@]}" "${new[@]}" | LC_ALL=C sort -u | sed '/^$/d' >"$lists/both"
put "$lists/both" "$manifest"
for f in "${new[@]}"; do
  put "$stage/$f" "$f"
done
for f in "${old[@]}"; do
  keep=0
  for n in "${new[@]}"; do [ "$n" = "$f" ] && keep=1; done
  if [ $keep -eq 0 ] && { [ -f "$out/$f" ] || [ -L "$out/$f" ]; }; then
    rm -f -- "$out/$f"
    sync_folder "${out}/$(dirname -- "$f")"
  fi
done
printf '%s\n' "${new[@]}" | LC_ALL=C sort >"$lists/new"
put "$lists/new" "$manifest"
