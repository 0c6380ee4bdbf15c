#!/usr/bin/env bash
# The release kit twice, as two machines would make it: once from this
# tree, once from a copy of its files at another path with the compiler
# cache off, both dated from the same commit. The zips and the floppy
# images must be the same bytes, hold the folder laid out for the disk, and
# their install.exe must pass the import check for Windows NT 4.0. Each
# floppy is read back with mtools and checked with fsck.vfat. The first run
# writes into a folder that holds files of the user's, which must be there
# afterwards and in no zip or floppy; a third run over it replaces only the
# kit. Exit 77 without the 32-bit tool chain or mtools.
# Usage: tests/packaging/kit_repro.sh [SOURCE_DIR]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
for tool in i686-w64-mingw32-g++ mformat fsck.vfat; do
  if ! command -v $tool >/dev/null; then
    echo "SKIPPED: no $tool (scripts/make-kit.sh installs it when run as root)"
    exit 77
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct)}

status=0
fail() { echo "FAIL: $*"; status=1; }
ok() { echo "ok   $*"; }

# The user's files in the output folder, beside and inside a kit's folder.
mkdir -p "$tmp/dist1/interactive"
echo "my notes" >"$tmp/dist1/notes.txt"
echo "mine" >"$tmp/dist1/interactive/mine.txt"
"$src/scripts/make-kit.sh" --no-deb --out "$tmp/dist1" --build "$tmp/build1" >"$tmp/run1.log" 2>&1 ||
  { cat "$tmp/run1.log"; exit 1; }
# The second machine: the tree's files (no build or dist output) elsewhere.
mkdir -p "$tmp/elsewhere/src"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tmp/elsewhere/src")
CCACHE_DISABLE=1 "$tmp/elsewhere/src/scripts/make-kit.sh" --no-deb --out "$tmp/dist2" --build "$tmp/build2" \
  >"$tmp/run2.log" 2>&1 || { cat "$tmp/run2.log"; exit 1; }

user_files_kept() {
  [ "$(cat "$tmp/dist1/notes.txt")" = "my notes" ] && [ "$(cat "$tmp/dist1/interactive/mine.txt")" = "mine" ]
}
user_files_kept && ok "the user's files in the output folder are kept" ||
  fail "make-kit.sh lost or changed the user's files in --out"

# The date of every entry: the commit's time in UTC (zip and FAT dates have
# 2-second steps).
sec=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" +%S)
want_date=$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M)$(printf %02d $((10#$sec / 2 * 2)))

for kit in interactive unattended; do
  case $kit in
    interactive) dat=RADUDIVA.DAT label="KRAND INT" serial=$((SOURCE_DATE_EPOCH + 1)) ;;
    unattended) dat=RIDURIDE.DAT label="KRAND UNATT" serial=$((SOURCE_DATE_EPOCH + 2)) ;;
  esac
  files=(install.exe "$dat" README.TXT SHA256.TXT)
  zip=krand-$kit.zip
  img=krand-$kit.img
  for f in "$zip" "$img"; do
    if cmp "$tmp/dist1/$f" "$tmp/dist2/$f"; then
      ok "$f is the same bytes on both runs ($(stat -c %s "$tmp/dist1/$f") bytes)"
    else
      fail "$f differs between the runs"
      (cd "$tmp" && for g in dist1/$kit/*; do cmp "$g" "dist2/$kit/$(basename "$g")" || true; done)
    fi
  done

  names=$(unzip -Z1 "$tmp/dist1/$zip" | tr '\n' ' ')
  want="$kit/ $(printf "$kit/%s\n" "${files[@]}" | LC_ALL=C sort | tr '\n' ' ')"
  [ "$names" = "$want" ] || fail "$zip holds '$names', want '$want'"
  mkdir -p "$tmp/unzip-$kit"
  (cd "$tmp/unzip-$kit" && unzip -q "$tmp/dist1/$zip")
  kitdir=$tmp/unzip-$kit/$kit
  (cd "$kitdir" && sha256sum --quiet -c SHA256.TXT) || fail "$kit: SHA256.TXT does not match the files"
  [ "$(cut -c67- "$kitdir/SHA256.TXT" | tr -d '\r' | LC_ALL=C sort | tr '\n' ' ')" = \
    "$(printf '%s\n' install.exe "$dat" README.TXT | LC_ALL=C sort | tr '\n' ' ')" ] ||
    fail "$kit: SHA256.TXT does not sum exactly the other files: $(tr -d '\r' <"$kitdir/SHA256.TXT")"
  cmp -s "$kitdir/$dat" "$src/sample/$kit/system32/$dat" || fail "$kit: $dat is not the kit's data file"
  for text in README.TXT SHA256.TXT; do
    # CR LF on every line, and no line without it.
    [ "$(grep -c $'\r$' "$kitdir/$text")" = "$(wc -l <"$kitdir/$text")" ] || fail "$kit: $text lacks CR LF line ends"
  done
  # README.TXT names every file as it is on the disk, and nothing that is not.
  for f in "${files[@]}"; do
    grep -q "^  $f " "$kitdir/README.TXT" || fail "$kit: README.TXT does not list $f"
  done
  grep -Eq 'INSTALL\.EXE|SHA256SUMS' "$kitdir/README.TXT" && fail "$kit: README.TXT names a file the disk does not have"
  for f in "$kitdir"/*; do
    cmp -s "$f" "$tmp/dist1/$kit/$(basename "$f")" || fail "$kit: dist1/$kit/$(basename "$f") is not the zip's"
  done
  python3 "$src/scripts/pecheck.py" --arch i386 --subsystem gui "$kitdir/install.exe" ||
    fail "$kit: install.exe fails the import check"
  dates=$(unzip -Z -T "$tmp/dist1/$zip" | awk '/^[-d]/ {print $(NF-1)}' | sort -u | tr '\n' ' ')
  [ "$dates" = "$want_date " ] || fail "$zip entries dated '$dates', want $want_date"

  # The floppy, read back by mtools and checked by fsck.vfat: a 1.44 MB
  # FAT12 disk, its label and serial number, the kit's files in its root,
  # byte for byte the zip's.
  image=$tmp/dist1/$img
  status_before=$status
  [ "$(stat -c %s "$image")" = 1474560 ] || fail "$img is $(stat -c %s "$image") bytes, not 1.44 MB"
  fsck.vfat -n "$image" >"$tmp/fsck.log" 2>&1 || { cat "$tmp/fsck.log"; fail "$img fails fsck.vfat -n"; }
  got=$(mlabel -s -i "$image" :: | sed "s/ *$//")
  [ "$got" = " Volume label is $label" ] || fail "$img: '$got', want label '$label'"
  want_serial=$(printf %04X-%04X $(((serial >> 16) & 0xFFFF)) $((serial & 0xFFFF)))
  mdir -i "$image" :: | grep -qx " Volume Serial Number is $want_serial" ||
    fail "$img: serial number is not $want_serial: $(mdir -i "$image" :: | grep Serial)"
  got=$(mdir -b -i "$image" :: | tr '\n' ' ')
  want=$(printf '::/%s ' "${files[@]}")
  [ "$got" = "$want" ] || fail "$img holds '$got', want '$want'"
  mkdir -p "$tmp/floppy-$kit"
  for f in "${files[@]}"; do
    mtype -i "$image" "::$f" >"$tmp/floppy-$kit/$f"
    cmp -s "$tmp/floppy-$kit/$f" "$kitdir/$f" || fail "$img: $f does not read back as the kit's $f"
  done
  # The directory as bytes: no long-name entries, the names in 8.3, every
  # date the commit's.
  python3 - "$image" "$label" "$serial" "$SOURCE_DATE_EPOCH" <<'EOF' || fail "$img: its directory (above)"
import struct, sys, time
image, label, serial, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(image, "rb").read()
bad = []
bps, spc, reserved, fats, roots, total, media, spf = struct.unpack_from("<HBHBHHBH", data, 11)
if (bps, spc, reserved, fats, roots, total, media, spf) != (512, 1, 1, 2, 224, 2880, 0xF0, 9):
    bad.append(f"not a 1.44 MB floppy's geometry: {(bps, spc, reserved, fats, roots, total, media, spf)}")
if data[0x36:0x3E] != b"FAT12   ":
    bad.append(f"file system type {data[0x36:0x3E]!r}")
if struct.unpack_from("<I", data, 0x27)[0] != serial & 0xFFFFFFFF or data[0x2B:0x36] != label.ljust(11).encode():
    bad.append(f"boot sector: serial {data[0x27:0x2B].hex()}, label {data[0x2B:0x36]!r}")
t = time.gmtime(max(epoch, 315532800))
want_date = (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday
want_time = t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2
root = (reserved + fats * spf) * bps
for i in range(roots):
    e = data[root + 32 * i : root + 32 * (i + 1)]
    if e[0] == 0:
        break
    name, attr = e[:11], e[11]
    if e[0] == 0xE5 or attr == 0x0F:
        bad.append(f"entry {i}: deleted or a long-name entry")
        continue
    if not all(c in b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_- " for c in name):
        bad.append(f"entry {i}: {name!r} is no 8.3 name")
    ctime, cdate, adate, _, mtime, mdate = struct.unpack_from("<HHHHHH", e, 14)
    if (ctime, cdate, adate, mtime, mdate) != (want_time, want_date, want_date, want_time, want_date):
        bad.append(f"entry {name!r}: dates {(ctime, cdate, adate, mtime, mdate)}")
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
EOF
  [ $status -ne $status_before ] ||
    ok "$img passes fsck.vfat, has its label and serial number, reads back the kit's files; its entries are 8.3 and dated"
done
[ "$(ls "$tmp/dist1"/*.img | wc -l)" = 2 ] || fail "dist holds $(ls "$tmp/dist1"/*.img | wc -l) floppy images, want 2"

# A third run over the first output: the kit replaced, the user's files kept;
# a line of the run's list that points out of the folder is not followed.
echo "keep me" >"$tmp/victim"
echo "../victim" >>"$tmp/dist1/.make-kit-files"
if "$src/scripts/make-kit.sh" --no-deb --out "$tmp/dist1" --build "$tmp/build1" >"$tmp/run3.log" 2>&1; then
  user_files_kept && [ -f "$tmp/victim" ] && cmp -s "$tmp/dist1/krand-unattended.img" "$tmp/dist2/krand-unattended.img" &&
    ok "a second run into the same folder replaces the kit and keeps the user's files" ||
    fail "a second run into the same folder lost a file or made another kit"
else
  cat "$tmp/run3.log"
  fail "a second run into the same folder failed"
fi
exit $status
