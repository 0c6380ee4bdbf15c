#!/usr/bin/python3
"""Builds the registries of an installation that has seen monitors, for
resdat edid --seen: EDIDs built byte by byte under
CurrentControlSet\\Enum\\DISPLAY, beside the unattended sample's driver
keys (its Device0 set to the default mode 1024x768 at 60 Hz, which the
sample kit's "Generic" lacks).

    make_seen.py OUT

OUT/seen.reg               the keys as a REGEDIT4 file
OUT/Windows/System32/config/SYSTEM
                           the same keys in ControlSet001 of a hive
                           (Select\\Current = 1), made by make_hive.py
OUT/SYSTEM-dirty           that hive, its sequence numbers apart
OUT/SYSTEM-nt4             that hive without Enum\\DISPLAY
OUT/SYSTEM-broken          that hive with the one good EDID left out
OUT/syncmaster.bin, OUT/sec5441.bin, OUT/broken.bin
                           the EDIDs alone

The instances, in the order a hive sorts them:
  Default_Monitor\\1&8713bca&0&UID0   no Device Parameters
  GSM5B7F\\4&1b2c3d&0&UID256          an EDID with a wrong checksum
  SAM0A7A\\4&2f3e&0&UID256, SAM0A7A\\5&19a&0&UID4352
                                     one EDID twice: "SyncMaster", 1920x1080 preferred
  SEC5441\\4&aa11&0&UID0             no name descriptor; a laptop panel whose
                                     1024x768 and 800x600 at 60 Hz are timings
                                     of its own (reduced blanking), not DMT's
Runs under Debian's /usr/bin/python3 (python3-hivex is not needed here).
"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "platform", "registry"))
import make_fixtures  # noqa: E402
import make_hive  # noqa: E402

REG_SZ, REG_BINARY, REG_DWORD = 1, 3, 4
SAMPLE = os.path.join(HERE, "..", "..", "sample", "unattended", "registry.reg")
DISPLAY = "Enum\\DISPLAY"


def dtd(clock_khz, ha, hfp, hs, hbp, va, vfp, vs, vbp, hpos, vpos):
    """An 18-byte detailed timing descriptor: digital separate sync."""
    hb, vb = hfp + hs + hbp, vfp + vs + vbp
    flags = 0x18 | (0x04 if vpos else 0) | (0x02 if hpos else 0)
    return bytes([
        (clock_khz // 10) & 0xFF, (clock_khz // 10) >> 8,
        ha & 0xFF, hb & 0xFF, (ha >> 8) << 4 | hb >> 8,
        va & 0xFF, vb & 0xFF, (va >> 8) << 4 | vb >> 8,
        hfp & 0xFF, hs & 0xFF, (vfp & 15) << 4 | (vs & 15),
        (hfp >> 8) << 6 | (hs >> 8) << 4 | (vfp >> 4) << 2 | vs >> 4,
        0x10, 0x09, 0x00, 0, 0, flags])


def text_descriptor(tag, text):
    body = text.encode("ascii")[:13]
    if len(body) < 13:
        body += b"\n" + b" " * (12 - len(body))
    return bytes([0, 0, 0, tag, 0]) + body


def dummy_descriptor():
    return bytes([0, 0, 0, 0x10, 0]) + bytes(13)


def edid(maker, product, descriptors, established=(0, 0, 0), checksum=True):
    """EDID 1.3, digital input, no standard timings."""
    e = bytearray(128)
    e[0:8] = bytes([0, 255, 255, 255, 255, 255, 255, 0])
    letters = [ord(c) - ord("A") + 1 for c in maker]
    struct.pack_into(">H", e, 8, letters[0] << 10 | letters[1] << 5 | letters[2])
    struct.pack_into("<HI", e, 10, product, 0x01010101)
    e[16], e[17], e[18], e[19], e[20] = 12, 30, 1, 3, 0x80
    e[21], e[22], e[23], e[24] = 48, 27, 120, 0x0A
    e[35:38] = bytes(established)
    e[38:54] = bytes([1, 1]) * 8
    for i, d in enumerate((descriptors + [dummy_descriptor()] * 4)[:4]):
        e[54 + 18 * i:72 + 18 * i] = d
    e[127] = (256 - sum(e[:127]) % 256) % 256
    if not checksum:
        e[127] ^= 0x5A
    return bytes(e)


SYNCMASTER = edid("SAM", 0x0A7A, [
    dtd(148500, 1920, 88, 44, 148, 1080, 4, 5, 36, True, True),
    text_descriptor(0xFC, "SyncMaster"),
], established=(0x21, 0x08, 0))
SEC5441 = edid("SEC", 0x5441, [
    dtd(71000, 1280, 48, 32, 80, 800, 3, 6, 14, True, False),
    dtd(56000, 1024, 48, 32, 80, 768, 3, 4, 15, True, False),
    dtd(35500, 800, 48, 32, 80, 600, 3, 4, 11, True, False),
])
BROKEN = edid("GSM", 0x5B7F, [text_descriptor(0xFC, "Flatron")], checksum=False)

INSTANCES = [
    ("Default_Monitor\\1&8713bca&0&UID0", None),
    ("GSM5B7F\\4&1b2c3d&0&UID256", BROKEN),
    ("SAM0A7A\\4&2f3e&0&UID256", SYNCMASTER),
    ("SAM0A7A\\5&19a&0&UID4352", SYNCMASTER),
    ("SEC5441\\4&aa11&0&UID0", SEC5441),
]


def keys(display=True, skip=()):
    """The keys below CurrentControlSet: the sample's, Device0's default
    mode 1024x768 at 60 Hz, and the monitors."""
    out = []
    for key, values in make_fixtures.parse_reg(SAMPLE):
        if key.lower() == "services\\krand\\device0":
            values = [v for v in values if not v[0].startswith("DefaultSettings.")] + [
                ("DefaultSettings.XResolution", REG_DWORD, struct.pack("<I", 1024)),
                ("DefaultSettings.YResolution", REG_DWORD, struct.pack("<I", 768)),
                ("DefaultSettings.VRefresh", REG_DWORD, struct.pack("<I", 60)),
            ]
        out.append((key, values))
    if display:
        for instance, data in INSTANCES:
            if instance in skip:
                continue
            base = DISPLAY + "\\" + instance
            out.append((base, [("DeviceDesc", REG_SZ, "Monitor\0".encode("utf-16-le"))]))
            if data is not None:
                out.append((base + "\\Device Parameters", [("EDID", REG_BINARY, data)]))
    return out


def reg_text(entries):
    """REGEDIT4: strings in their 8-bit form, binary data in hex lines."""
    lines = ["REGEDIT4", ""]
    for key, values in entries:
        lines.append("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\" + key + "]")
        for name, vtype, raw in values:
            if vtype == REG_SZ:
                text = raw.decode("utf-16-le").rstrip("\0").replace("\\", "\\\\")
                lines.append('"%s"="%s"' % (name, text))
            elif vtype == REG_DWORD:
                lines.append('"%s"=dword:%08x' % (name, struct.unpack("<I", raw)[0]))
            else:
                kind = "hex" if vtype == REG_BINARY else "hex(%x)" % vtype
                if vtype in (2, 7):  # the file holds strings in their 8-bit form
                    raw = raw.decode("utf-16-le").encode("cp1252")
                pieces = ["%02x" % b for b in raw]
                lines.append('"%s"=%s:%s' % (name, kind, ",".join(pieces)))
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


def hive(path, entries):
    root = make_hive.Key("CMI-CreateHive{2A7FB991-7BBE-4F9D-B91E-7CB51D4737F5}")
    for key, values in entries:
        make_fixtures.set_values(make_fixtures.tree_key(root, "ControlSet001\\" + key), values)
    make_fixtures.set_values(make_fixtures.tree_key(root, "Select"), [
        (n, REG_DWORD, struct.pack("<I", v))
        for n, v in (("Current", 1), ("Default", 1), ("Failed", 0), ("LastKnownGood", 2))])
    with open(path, "wb") as f:
        f.write(make_hive.build_hive(root))


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    out = argv[1]
    shutil.rmtree(out, ignore_errors=True)
    config = os.path.join(out, "Windows", "System32", "config")
    os.makedirs(config)
    with open(os.path.join(out, "seen.reg"), "w", encoding="latin-1", newline="") as f:
        f.write(reg_text(keys()))
    system = os.path.join(config, "SYSTEM")
    hive(system, keys())
    make_fixtures.make_dirty(system, os.path.join(out, "SYSTEM-dirty"))
    hive(os.path.join(out, "SYSTEM-nt4"), keys(display=False))
    hive(os.path.join(out, "SYSTEM-broken"), keys(skip=("SAM0A7A\\4&2f3e&0&UID256",
                                                       "SAM0A7A\\5&19a&0&UID4352",
                                                       "SEC5441\\4&aa11&0&UID0")))
    for name, data in (("syncmaster", SYNCMASTER), ("sec5441", SEC5441), ("broken", BROKEN)):
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
