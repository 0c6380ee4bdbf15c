#!/usr/bin/python3
"""Builds the test hives in OUT with make_hive.py, as Windows writes them
(format 1.3 with lf lists, unless named otherwise).

    make_fixtures.py OUT [SAMPLE_REG]
    make_fixtures.py --logged old|new HIVE DIR

The second form leaves the clean hive HIVE dirty in DIR/SYSTEM, its logs
beside it, holding the driver's service key as the driver's installation
makes it and then a value of the control set changed (logged_change);
DIR.expected is the hive as recovered.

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
OUT/SYSTEM-nodriver-1.5  SYSTEM-nodriver in format 1.5 (python3-hivex, which
                     writes lh lists, may add keys to it)
OUT/WINNT/System32/CONFIG/SYSTEM, .../CONFIG/software, and
OUT/WINNT/System32/riduride.dat: a Windows folder spelled as on a volume
OUT/logs/NAME/       a hive Windows left dirty beside its logs (see
                     logged_hives), and OUT/logs/NAME.expected the hive
                     its recovery gives
"""
import os
import re
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_hive  # noqa: E402
from make_hive import base_block, dirty_blocks, log_entry, new_log, old_log  # noqa: E402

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


def changed(src, edit):
    """SRC (bytes) changed through python3-hivex, which writes into the
    hive's free space and new bins at its end, as Windows does: most of the
    hive's pages stay as they were."""
    import hivex
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "hive")
        open(path, "wb").write(src)
        h = hivex.Hivex(path, write=True)
        edit(h)
        h.commit(path)
        del h
        return open(path, "rb").read()


def node(h, path):
    at = h.root()
    for part in path.split("\\"):
        at = h.node_get_child(at, part)
    return at


def first_change(h):
    """Values of the driver's key set and changed, a key added."""
    dev = node(h, "ControlSet002\\Services\\krand\\Device0")
    h.node_set_value(dev, {"key": "MemSize", "t": REG_DWORD, "value": dword(4)})
    h.node_set_value(dev, {"key": "Logged", "t": REG_SZ,
                           "value": "first\0".encode("utf-16-le")})
    added = h.node_add_child(node(h, "ControlSet002\\Services"), "Recovered")
    h.node_set_value(added, {"key": "Start", "t": REG_DWORD, "value": dword(3)})


def second_change(h):
    """A value over a page (the hive grows by a bin) and one changed again."""
    dev = node(h, "ControlSet002\\Services\\krand\\Device0")
    h.node_set_value(dev, {"key": "Logged", "t": REG_SZ,
                           "value": "second\0".encode("utf-16-le")})
    h.node_set_value(dev, {"key": "Table", "t": REG_BINARY,
                           "value": bytes(i * 7 % 251 for i in range(9000))})


def logged_hives(out):
    """Hives Windows left dirty beside their logs, in out/logs/NAME/, each
    with out/logs/NAME.expected, the hive as recovered. BEFORE is the hive
    as last written whole (a SYSTEM hive of 300 services, 47 pages of 4 KiB,
    the driver's key in ControlSet002), MID after a first change, AFTER
    after a second; each change touches a few pages.

    old-log1  Vista to 8: LOG1 holds the write the hive did not get (its time
              is the hive's); LOG2 an older write; SYSTEM.LOG an artifact
    old-log2  a write to the hive failed (LOG1, the first change, reached it
              in part), Windows went on in LOG2 with everything since (time
              of the hive's base block): LOG2 is used
    old-torn  LOG1, the hive holding half of the write's pages
    old-xp    XP: system.LOG alone (file type 1), its sequence numbers one
              behind the hive's first
    old-nt    Windows 2000: SYSTEM.LOG, file type 2; empty LOG1 and LOG2
    old-sum   the hive's base block torn (checksum wrong): recovered from
              LOG1, whose time is the first bin's copy
    new       8.1 on: LOG2 holds the first change (sequence number 10, the
              hive's last whole write), then an older entry; LOG1 the
              second (11)
    new-torn  the same, LOG1's entry torn: the first change only
    new-sum   the hive's base block torn: LOG1 alone (the latest entries),
              its base block and entry, over the hive as of the first change
    """
    system = make_hive.build_hive(make_hive.system_tree(300))
    before = base_block(system, seq1=5, seq2=5, time=make_hive.FILETIME)
    mid = changed(before, first_change)
    after = changed(mid, second_change)
    t0, t1, t2 = (make_hive.FILETIME + n * 10**7 for n in (1, 2, 3))
    bins = lambda hive: len(hive) - 4096  # noqa: E731
    scenes = {}

    # The old format: the log keeps the base block of the write (both
    # sequence numbers up), the hive its first number up.
    log1 = old_log(base_block(after, seq1=6, seq2=6, time=t1), dirty_blocks(before, after))
    stale = old_log(base_block(before, seq1=4, seq2=4, time=t0), [0])
    dirty = base_block(before, seq1=6, seq2=5, time=t1, bins=bins(after))
    scenes["old-log1"] = ({"SYSTEM": dirty, "SYSTEM.LOG1": log1, "SYSTEM.LOG2": stale,
                           "SYSTEM.LOG": stale}, after)

    first = old_log(base_block(mid, seq1=6, seq2=6, time=t1), dirty_blocks(before, mid))
    since = old_log(base_block(after, seq1=7, seq2=7, time=t2), dirty_blocks(before, after))
    part = bytearray(before)
    for b in dirty_blocks(before, mid)[::2]:
        if 4096 + b * 4096 < len(part):
            part[4096 + b * 4096:4096 + b * 4096 + 4096] = mid[4096 + b * 4096:4096 + b * 4096 + 4096]
    failed = base_block(bytes(part), seq1=7, seq2=5, time=t2, bins=bins(after))
    scenes["old-log2"] = ({"SYSTEM": failed, "SYSTEM.LOG1": first, "SYSTEM.LOG2": since}, after)

    half = bytearray(before)
    for b in dirty_blocks(before, after)[::2]:
        at = 4096 + b * 4096
        half[at:at + 4096] = after[at:at + 4096]
    torn = base_block(bytes(half), seq1=6, seq2=5, time=t1, bins=bins(after))
    scenes["old-torn"] = ({"SYSTEM": torn, "SYSTEM.LOG1": log1, "SYSTEM.LOG2": b""}, after)

    xp_log = old_log(base_block(after, seq1=6, seq2=6, time=t1), dirty_blocks(before, after))
    xp = base_block(before, seq1=7, seq2=6, time=t1, bins=bins(after))
    scenes["old-xp"] = ({"system": xp, "system.LOG": xp_log}, after)

    nt_log = old_log(base_block(after, seq1=6, seq2=6, time=t1), dirty_blocks(before, after), 2)
    scenes["old-nt"] = ({"SYSTEM": dirty, "SYSTEM.LOG": nt_log, "SYSTEM.LOG1": b"",
                         "SYSTEM.LOG2": b""}, after)

    # The first bin keeps a copy of the time of the hive as first written.
    bin_time = struct.unpack_from("<Q", before, 4096 + 20)[0]
    sum_log = old_log(base_block(after, seq1=6, seq2=6, time=bin_time),
                      dirty_blocks(before, after))
    broken = bytearray(base_block(before, seq1=6, seq2=5, time=bin_time, bins=bins(after)))
    broken[0x1FC] ^= 0x40
    scenes["old-sum"] = ({"SYSTEM": bytes(broken), "SYSTEM.LOG1": sum_log}, after)

    # The new format: entries run from the hive's last whole write (10) on,
    # the first in LOG2.
    e10 = log_entry(10, mid, dirty_blocks(before, mid))
    e11 = log_entry(11, after, dirty_blocks(mid, after))
    old_entry = log_entry(4, before, [0])
    marked = base_block(before, seq1=11, seq2=10)
    new1 = new_log(after, 11, [e11])
    new2 = new_log(mid, 10, [e10, old_entry])
    scenes["new"] = ({"SYSTEM": marked, "SYSTEM.LOG1": new1, "SYSTEM.LOG2": new2}, after)
    cut = bytearray(e11)
    cut[len(cut) - 512] ^= 0xFF  # its last sector not written whole
    scenes["new-torn"] = ({"SYSTEM": marked, "SYSTEM.LOG1": new_log(after, 11, [bytes(cut)]),
                           "SYSTEM.LOG2": new2}, mid)
    torn_base = bytearray(base_block(mid, seq1=11, seq2=10))
    torn_base[0x1FC] ^= 0x40
    scenes["new-sum"] = ({"SYSTEM": bytes(torn_base), "SYSTEM.LOG1": new1,
                          "SYSTEM.LOG2": new_log(before, 9, [log_entry(9, before, [0])])},
                         after)

    for name, (files, expected) in scenes.items():
        folder = os.path.join(out, "logs", name)
        os.makedirs(folder)
        for leaf, data in files.items():
            open(os.path.join(folder, leaf), "wb").write(data)
        open(folder + ".expected", "wb").write(expected)


def current_set(h):
    select = node(h, "Select")
    return "ControlSet%03d" % h.value_dword(h.node_get_value(select, "Current"))


def driver_installed(h):
    """The driver's service key, as its own installation makes it."""
    services = node(h, current_set(h) + "\\Services")
    krand = h.node_add_child(services, "krand")
    h.node_set_value(krand, {"key": "Type", "t": REG_DWORD, "value": dword(1)})
    dev = h.node_add_child(krand, "Device0")
    for name, v in (("DefaultSettings.XResolution", 800), ("DefaultSettings.YResolution", 600),
                    ("DefaultSettings.VRefresh", 60)):
        h.node_set_value(dev, {"key": name, "t": REG_DWORD, "value": dword(v)})


def control_changed(h):
    control = node(h, current_set(h) + "\\Control")
    h.node_set_value(control, {"key": "KrandLogged", "t": REG_SZ,
                               "value": "later\0".encode("utf-16-le")})


def logged_change(fmt, hive, folder):
    """HIVE (bytes, clean) left dirty in FOLDER/SYSTEM by two changes that
    only its logs hold (FMT "old": SYSTEM.LOG1, the hive's first sequence
    number up; "new": one entry in each log); FOLDER.expected the hive
    with both."""
    seq = struct.unpack_from("<I", hive, 4)[0]
    mid = changed(hive, driver_installed)
    after = changed(mid, control_changed)
    os.makedirs(folder)
    put = lambda leaf, data: open(os.path.join(folder, leaf), "wb").write(data)  # noqa: E731
    time = struct.unpack_from("<Q", hive, 12)[0] + 10**7
    if fmt == "old":
        put("SYSTEM", base_block(hive, seq1=seq + 1, seq2=seq, time=time, bins=len(after) - 4096))
        put("SYSTEM.LOG1", old_log(base_block(after, seq1=seq + 1, seq2=seq + 1, time=time),
                                   dirty_blocks(hive, after)))
        put("SYSTEM.LOG2", b"")
    else:
        put("SYSTEM", base_block(hive, seq1=seq + 1, seq2=seq))
        put("SYSTEM.LOG1", new_log(mid, seq, [log_entry(seq, mid, dirty_blocks(hive, mid))]))
        put("SYSTEM.LOG2", new_log(after, seq + 1,
                                   [log_entry(seq + 1, after, dirty_blocks(mid, after))]))
    open(folder + ".expected", "wb").write(after)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if argv[1] == "--logged" and len(argv) == 5:
        logged_change(argv[2], open(argv[3], "rb").read(), argv[4])
        return 0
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
    system_hive(os.path.join(out, "SYSTEM-nodriver-1.5"), sample, driver=False, minor=5)
    make_dirty(os.path.join(out, "SYSTEM"), os.path.join(out, "SYSTEM-dirty"))
    logged_hives(out)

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
