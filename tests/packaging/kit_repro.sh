#!/usr/bin/env bash
# The release kit twice, as two machines would make it: once from this
# tree, once from a copy of its files at another path with the compiler
# cache off, both dated from the same commit. The zips must be the same
# bytes, hold the folder laid out for the disk, and their install.exe must
# pass the import check for Windows NT 4.0. Exit 77 without the 32-bit
# tool chain.
# Usage: tests/packaging/kit_repro.sh [SOURCE_DIR]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
if ! command -v i686-w64-mingw32-g++ >/dev/null; then
  echo "SKIPPED: no i686-w64-mingw32-g++ (scripts/install-wine-deps.sh installs it)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct)}

"$src/scripts/make-kit.sh" --no-deb --out "$tmp/dist1" --build "$tmp/build1" >"$tmp/run1.log" 2>&1 ||
  { cat "$tmp/run1.log"; exit 1; }
# The second machine: the tree's files (no build or dist output) elsewhere.
mkdir -p "$tmp/elsewhere/src"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tmp/elsewhere/src")
CCACHE_DISABLE=1 "$tmp/elsewhere/src/scripts/make-kit.sh" --no-deb --out "$tmp/dist2" --build "$tmp/build2" \
  >"$tmp/run2.log" 2>&1 || { cat "$tmp/run2.log"; exit 1; }

status=0
fail() { echo "FAIL: $*"; status=1; }
for kit in interactive unattended; do
  zip=krand-$kit.zip
  if cmp "$tmp/dist1/$zip" "$tmp/dist2/$zip"; then
    echo "ok   $zip is the same bytes on both runs ($(stat -c %s "$tmp/dist1/$zip") bytes)"
  else
    fail "$zip differs between the runs"
    (cd "$tmp" && for f in dist1/$kit/* ; do cmp "$f" "dist2/$kit/$(basename "$f")" || true; done)
  fi
  case $kit in interactive) dat=RADUDIVA.DAT ;; unattended) dat=RIDURIDE.DAT ;; esac
  names=$(unzip -Z1 "$tmp/dist1/$zip" | tr '\n' ' ')
  want="$kit/ $(printf "$kit/%s\n" $dat README.TXT SHA256SUMS install.exe | LC_ALL=C sort | tr '\n' ' ')"
  [ "$names" = "$want" ] || fail "$zip holds '$names', want '$want'"
  mkdir -p "$tmp/unzip-$kit"
  (cd "$tmp/unzip-$kit" && unzip -q "$tmp/dist1/$zip")
  (cd "$tmp/unzip-$kit/$kit" && sha256sum --quiet -c SHA256SUMS) || fail "$kit: SHA256SUMS does not match the files"
  cmp -s "$tmp/unzip-$kit/$kit/$dat" "$src/sample/$kit/system32/$dat" || fail "$kit: $dat is not the kit's data file"
  grep -q $'\r$' "$tmp/unzip-$kit/$kit/README.TXT" || fail "$kit: README.TXT lacks CR LF line ends"
  python3 "$src/scripts/pecheck.py" --arch i386 --subsystem gui "$tmp/unzip-$kit/$kit/install.exe" ||
    fail "$kit: install.exe fails the import check"
  # Every entry dated from the commit, in UTC (zip dates have 2-second steps).
  sec=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" +%S)
  want_date=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M)$(printf %02d $((10#$sec / 2 * 2)))
  dates=$(unzip -Z -T "$tmp/dist1/$zip" | awk '/^[-d]/ {print $(NF-1)}' | sort -u | tr '\n' ' ')
  [ "$dates" = "$want_date " ] || fail "$zip entries dated '$dates', want $want_date"
done
exit $status
