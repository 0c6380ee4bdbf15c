#!/usr/bin/env python3
"""zipdir.py DIR ZIP: packs DIR (its files, not below) into ZIP under DIR's
own name, the same bytes every time: entries sorted, dated
SOURCE_DATE_EPOCH (UTC), MS-DOS attributes, deflated at level 9."""
import os
import sys
import time
import zipfile


def main():
    folder, target = sys.argv[1], sys.argv[2]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # Zip dates start in 1980 and have two-second steps.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    base = os.path.basename(os.path.normpath(folder))
    names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))

    def entry(name, is_dir=False):
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.create_system = 0
        info.external_attr = 0x10 if is_dir else 0x20  # MS-DOS directory / archive bit
        info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
        return info

    with zipfile.ZipFile(target, "w") as z:
        z.writestr(entry(base + "/", True), b"")
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                z.writestr(entry(f"{base}/{name}"), f.read(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main())
