#!/usr/bin/env bash
# floppy.sh IMG LABEL SERIAL FILE...: makes IMG, a 1.44 MB floppy image
# (FAT12, volume LABEL, serial number SERIAL in hex) holding each FILE in its
# root under its own name, in the order given; the same bytes every time:
# every date (the label's and each file's written, created and accessed)
# is SOURCE_DATE_EPOCH in UTC, and there are no long-name entries.
# IMG must not exist. Needs mtools.
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: scripts/kit/floppy.sh IMG LABEL SERIAL FILE..." >&2
  exit 2
fi
img=$1 label=$2 serial=$3
shift 3
: "${SOURCE_DATE_EPOCH:?floppy.sh: set SOURCE_DATE_EPOCH}"

# The machines the disk is for know only 8.3 names; a name in one case
# (install.exe, README.TXT) is stored as such without a long-name entry.
for f in "$@"; do
  name=$(basename "$f")
  if ! [[ $name =~ ^([A-Z0-9_-]{1,8}|[a-z0-9_-]{1,8})(\.([A-Z0-9_-]{1,3}|[a-z0-9_-]{1,3}))?$ ]]; then
    echo "floppy.sh: $name is not an 8.3 name" >&2
    exit 1
  fi
done

# mtools dates everything it writes from SOURCE_DATE_EPOCH (without -m, the
# files' own times are not used), in local time: UTC here, and no earlier
# than 1980, where FAT dates start. The settings that change how
# names are stored are pinned against a user's mtools configuration.
export TZ=UTC
export SOURCE_DATE_EPOCH=$((SOURCE_DATE_EPOCH < 315532800 ? 315532800 : SOURCE_DATE_EPOCH))
export MTOOLS_NO_VFAT=1 MTOOLS_LOWER_CASE=0 MTOOLS_NAME_NUMERIC_TAIL=1
mformat -C -f 1440 -v "$label" -N "$serial" -i "$img" ::
mcopy -i "$img" "$@" ::/
