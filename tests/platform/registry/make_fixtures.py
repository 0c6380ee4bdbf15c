#!/usr/bin/python3
"""Builds the test hives in OUT with make_hive.py, as Windows writes them
(format 1.3 with lf lists, unless named otherwise).

    make_fixtures.py OUT [SAMPLE_REG]

SAMPLE_REG (default: the unattended sample's registry.reg) supplies the
driver's keys, imported into ControlSet002.

OUT/empty            a hive with nothing but its root key
OUT/SYSTEM           ControlSet001 and ControlSet002, Select\\Current = 2;
                     the sample's keys in ControlSet002, a different
                     Device0 in ControlSet001
OUT/SYSTEM-noselect  the same without Select
OUT/SYSTEM-nodriver  the same without the driver's keys in ControlSet002
                     (ControlSet001 keeps its Device0)
OUT/SYSTEM-dirty     the same, its two sequence numbers differ
OUT/SYSTEM-cases     the same with key and value names in other cases
                     than the programs write
OUT/SYSTEM-1.5       SYSTEM in format 1.5 (lh lists; the others are 1.3)
OUT/WINNT/System32/CONFIG/SYSTEM, .../CONFIG/software, and
OUT/WINNT/System32/riduride.dat: a Windows folder spelled as on a volume
"""
import os
import re
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_hive  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\"

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 2, 3, 4, 7


def parse_reg(path):
    """The REGEDIT4 subset the sample uses: [key], "name"="text",
    dword:, hex:, hex(N): with continuation lines.  Returns
    [(path below CurrentControlSet, [(name, type, bytes)])]."""
    text = open(path, encoding="latin-1").read().replace("\r\n", "\n")
    text = re.sub(r"\\\n\s*", "", text)
    keys = []
    for line in text.split("\n"):
        if line.startswith("[") and line.endswith("]"):
            name = line[1:-1]
            assert name.startswith(PREFIX), name
            keys.append((name[len(PREFIX):], []))
            continue
        m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
        if not m:
            continue
        name = re.sub(r"\\(.)", r"\1", m.group(1))
        data = m.group(2)
        if data.startswith('"'):
            s = re.sub(r"\\(.)", r"\1", data[1:-1])
            keys[-1][1].append((name, REG_SZ, (s + "\0").encode("utf-16-le")))
        elif data.startswith("dword:"):
            keys[-1][1].append((name, REG_DWORD, struct.pack("<I", int(data[6:], 16))))
        else:
            m2 = re.match(r"^hex(?:\(([0-9a-fA-F]+)\))?:(.*)$", data)
            vtype = int(m2.group(1), 16) if m2.group(1) else REG_BINARY
            raw = bytes(int(b, 16) for b in m2.group(2).split(",") if b)
            if vtype in (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ):
                # The file holds the 8-bit form; the hive keeps UTF-16LE.
                raw = raw.decode("cp1252").encode("utf-16-le")
            keys[-1][1].append((name, vtype, raw))
    return keys


def tree_key(root, path):
    """The key at PATH below ROOT (a make_hive.Key), made where missing."""
    node = root
    for part in path.split("\\"):
        found = [k for k in node.subkeys if k.name.lower() == part.lower()]
        if not found:
            found = [make_hive.Key(part)]
            node.subkeys.append(found[0])
        node = found[0]
    return node


def set_values(node, values):
    for name, vtype, raw in values:
        node.values = [v for v in node.values if v[0].lower() != name.lower()]
        node.values.append((name, vtype, raw))


def dword(v):
    return struct.pack("<I", v)


def system_hive(out, sample, select=True, recase=False, driver=True, minor=3):
    """Written by make_hive.py as Windows of the format version writes it."""
    root = make_hive.Key("CMI-CreateHive{2A7FB991-7BBE-4F9D-B91E-7CB51D4737F5}")
    case = (lambda s: s.swapcase()) if recase else (lambda s: s)
    for key, values in sample:
        if not driver and key.lower().startswith("services\\krand"):
            continue
        node = tree_key(root, case("ControlSet002\\" + key))
        set_values(node, [(case(n), t, d) for n, t, d in values])
    node = tree_key(root, case("ControlSet001\\Services\\krand\\Device0"))
    set_values(node, [
        (case("DefaultSettings.XResolution"), REG_DWORD, dword(640)),
        (case("DefaultSettings.YResolution"), REG_DWORD, dword(480)),
        (case("DefaultSettings.VRefresh"), REG_DWORD, dword(60)),
        (case("MonitorType"), REG_SZ, "Old\0".encode("utf-16-le")),
    ])
    tree_key(root, case("ControlSet002\\Control\\Video"))
    if select:
        node = tree_key(root, case("Select"))
        set_values(node, [(case(n), REG_DWORD, dword(v)) for n, v in
                          (("Current", 2), ("Default", 2), ("Failed", 0), ("LastKnownGood", 1))])
    with open(out, "wb") as f:
        f.write(make_hive.build_hive(root, minor=minor))


def make_dirty(src, dst):
    """A copy whose second sequence number is one behind the first, with
    the checksum made right again, as Windows leaves a hive it did not
    close."""
    data = bytearray(open(src, "rb").read())
    seq1 = struct.unpack_from("<I", data, 4)[0]
    struct.pack_into("<II", data, 4, seq1 + 1, seq1)
    checksum = 0
    for (word,) in struct.iter_unpack("<I", bytes(data[:0x1FC])):
        checksum ^= word
    checksum = {0: 1, 0xFFFFFFFF: 0xFFFFFFFE}.get(checksum, checksum)
    struct.pack_into("<I", data, 0x1FC, checksum)
    open(dst, "wb").write(data)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = argv[1]
    sample = parse_reg(argv[2] if len(argv) > 2 else
                       os.path.join(HERE, "..", "..", "..", "sample", "unattended", "registry.reg"))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with open(os.path.join(out, "empty"), "wb") as f:
        f.write(make_hive.build_hive(make_hive.Key("ROOT")))
    system_hive(os.path.join(out, "SYSTEM"), sample)
    system_hive(os.path.join(out, "SYSTEM-noselect"), sample, select=False)
    system_hive(os.path.join(out, "SYSTEM-cases"), sample, recase=True)
    system_hive(os.path.join(out, "SYSTEM-nodriver"), sample, driver=False)
    system_hive(os.path.join(out, "SYSTEM-1.5"), sample, minor=5)
    make_dirty(os.path.join(out, "SYSTEM"), os.path.join(out, "SYSTEM-dirty"))

    config = os.path.join(out, "WINNT", "System32", "CONFIG")
    os.makedirs(config)
    shutil.copy(os.path.join(out, "SYSTEM"), os.path.join(config, "SYSTEM"))
    soft = make_hive.Key("ROOT")
    tree_key(soft, "Microsoft\\Windows NT\\CurrentVersion")
    with open(os.path.join(config, "software"), "wb") as f:
        f.write(make_hive.build_hive(soft))
    shutil.copy(os.path.join(HERE, "..", "..", "..", "sample", "unattended", "system32", "RIDURIDE.DAT"),
                os.path.join(out, "WINNT", "System32", "riduride.dat"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
