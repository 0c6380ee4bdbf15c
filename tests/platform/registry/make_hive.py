#!/usr/bin/env python3
"""Writes a registry hive (regf) from scratch, from the documented layout:
a 4 KiB base block with its checksum, then hbins of 4 KiB multiples holding
the cells: one nk per key, one shared sk, subkey lists as Windows writes
them for the format version (lf up to 1.4, lh with Windows' hash from 1.5),
value lists and vk cells with their data (over 16,344 bytes in a db
record's segments from 1.4 on).  hivex cannot create a hive, so the test
hives start here.

    make_hive.py OUT                      an empty hive (root key only)
    make_hive.py OUT --dirty              the same, sequence numbers differ
    make_hive.py OUT --minor 5            an empty hive of format 1.5 (1.3 by default)
    make_hive.py OUT --system N           a SYSTEM hive with N service keys
                                          beside the driver key (benchmarks)

As a module: build_hive(tree, minor=3) with tree = Key(name, values, subkeys);
and the transaction logs Windows leaves beside a hive, from the format's
description: old_log() (a base block copy, the dirty vector and 512-byte
dirty pages), log_entry() and new_log() (HvLE entries with their Marvin32
hashes), and base_block() to set a hive's sequence numbers, time and type.
"""
import struct
import sys

REG_SZ, REG_DWORD = 1, 4
NO_CELL = 0xFFFFFFFF
# 2026-01-01 00:00:00 UTC as a FILETIME: fixed, so the output is stable.
FILETIME = 134116992000000000


class Key:
    def __init__(self, name, values=(), subkeys=()):
        self.name = name
        self.values = list(values)  # (name, type, bytes)
        self.subkeys = list(subkeys)


def _name_bytes(name):
    """A name in Latin-1 when it fits ("compressed"), else UTF-16LE."""
    try:
        return name.encode("latin-1"), True
    except UnicodeEncodeError:
        return name.encode("utf-16-le"), False


def _units(name):
    raw = name.encode("utf-16-le", "surrogatepass")
    return [raw[i] | raw[i + 1] << 8 for i in range(0, len(raw), 2)]


def _upcase(unit):
    """One UTF-16 unit upcased on its own, as Windows compares names."""
    up = chr(unit).upper() if not 0xD800 <= unit < 0xE000 else ""
    return ord(up) if len(up) == 1 and ord(up) < 0x10000 else unit


def _lh_hash(name):
    h = 0
    for u in _units(name):
        h = (h * 37 + _upcase(u)) & 0xFFFFFFFF
    return h


def _lf_hint(name):
    """The first four characters, up to one that needs more than a byte."""
    hint = bytearray(4)
    for i, u in enumerate(_units(name)[:4]):
        if u > 0xFF:
            break
        hint[i] = u
    return struct.unpack("<I", bytes(hint))[0]


def _sort_key(key):
    return [_upcase(u) for u in _units(key.name)]


def _security_descriptor():
    """Self-relative: owner Administrators, group SYSTEM, a DACL that gives
    Administrators and SYSTEM full control of the key and its subkeys."""
    def sid(*sub):
        # S-1-5-...: revision 1, authority NT (5), the sub-authorities.
        return struct.pack("<BB6s", 1, len(sub), b"\0\0\0\0\0\x05") + b"".join(
            struct.pack("<I", s) for s in sub)

    admins, system = sid(32, 544), sid(18)
    aces = b""
    for who in (admins, system):
        # ACCESS_ALLOWED_ACE, CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS.
        aces += struct.pack("<BBHI", 0, 0x02, 8 + len(who), 0xF003F) + who
    dacl = struct.pack("<BBHHH", 2, 0, 8 + len(aces), 2, 0) + aces
    head = 20
    owner_off = head
    group_off = owner_off + len(admins)
    dacl_off = group_off + len(system)
    # SE_SELF_RELATIVE | SE_DACL_PRESENT
    header = struct.pack("<BBHIIII", 1, 0, 0x8004, owner_off, group_off, 0, dacl_off)
    return header + admins + system + dacl


class _Cells:
    """The hbin data: cells laid one after another, offsets relative to
    the first hbin (file offset 4096)."""

    def __init__(self):
        self.data = bytearray(b"\0" * 32)  # hbin header, filled at the end

    def add(self, payload):
        size = (4 + len(payload) + 7) & ~7
        off = len(self.data)
        # A cell may not cross an hbin boundary: start a new hbin first.
        if off // 4096 != (off + size - 1) // 4096 and size <= 4096 - 32:
            self._pad_to_hbin()
            off = len(self.data)
        self.data += struct.pack("<i", -size) + payload + b"\0" * (size - 4 - len(payload))
        return off

    def patch(self, off, payload):
        self.data[off + 4:off + 4 + len(payload)] = payload

    def _pad_to_hbin(self):
        end = (len(self.data) + 4095) // 4096 * 4096
        if end > len(self.data):
            self.data += struct.pack("<i", end - len(self.data)) + b"\0" * (end - len(self.data) - 4)
        self.data += b"\0" * 32  # next hbin header

    def finish(self):
        end = (len(self.data) + 4095) // 4096 * 4096
        if end - len(self.data) >= 8:
            self.data += struct.pack("<i", end - len(self.data)) + b"\0" * (end - len(self.data) - 4)
        elif end > len(self.data):
            # Too small for a free cell: grow the hbin by one more page.
            end += 4096
            self.data += struct.pack("<i", end - len(self.data)) + b"\0" * (end - len(self.data) - 4)
        # Each 4 KiB page starting a bin gets its header.  One bin per page
        # boundary where a header was reserved; merge the rest into bins.
        return bytes(self.data)


def _hbins(raw):
    """Splits the cell area into hbins: a header sits at every offset where
    _Cells reserved one (offset 0 and after each _pad_to_hbin)."""
    out = bytearray(raw)
    starts = [0]
    off = 32
    while off < len(out):
        size = struct.unpack_from("<i", out, off)[0]
        off += abs(size)
        if off < len(out) and off % 4096 == 0 and out[off:off + 4] == b"\0\0\0\0":
            starts.append(off)
            off += 32
    starts.append(len(out))
    for i in range(len(starts) - 1):
        s, e = starts[i], starts[i + 1]
        out[s:s + 32] = b"hbin" + struct.pack("<IIIIQI", s, e - s, 0, 0, FILETIME, 0)
    return bytes(out)


def build_hive(tree, dirty=False, file_name="SYSTEM", minor=3):
    cells = _Cells()
    sk_off = None

    def write_key(key, parent_off, is_root):
        nonlocal sk_off
        name, compressed = _name_bytes(key.name)
        flags = 0x0020 if compressed else 0
        if is_root:
            flags |= 0x0004 | 0x0008  # KEY_HIVE_ENTRY | KEY_NO_DELETE
        fixed = struct.pack("<2sHQ" + "I" * 15 + "HH", b"nk", flags, FILETIME, 0,
                            parent_off if parent_off is not None else 0,
                            len(key.subkeys), 0, NO_CELL, NO_CELL,
                            len(key.values), NO_CELL, 0, NO_CELL, 0, 0, 0, 0, 0,
                            len(name), 0)
        off = cells.add(fixed + name)
        if is_root:
            sd = _security_descriptor()
            sk_off = cells.add(struct.pack("<2sHIIII", b"sk", 0, 0, 0, 0, len(sd)) + sd)
            # A lone sk links to itself.
            cells.patch(sk_off, struct.pack("<2sHIII", b"sk", 0, sk_off, sk_off, 0))
        refs = 1
        child_offs = []
        max_sub = max_val_name = max_data = 0
        lh = minor >= 5
        for sub in sorted(key.subkeys, key=_sort_key):
            c_off, c_refs = write_key(sub, off, False)
            refs += c_refs
            child_offs.append((c_off, _lh_hash(sub.name) if lh else _lf_hint(sub.name)))
            max_sub = max(max_sub, len(_units(sub.name)) * 2)
        subs_off = NO_CELL
        if child_offs:
            subs_off = cells.add(struct.pack("<2sH", b"lh" if lh else b"lf", len(child_offs)) +
                                 b"".join(struct.pack("<II", o, h) for o, h in child_offs))
        vals_off = NO_CELL
        if key.values:
            vk_offs = []
            for vname, vtype, vdata in key.values:
                nb, vcomp = _name_bytes(vname)
                if len(vdata) <= 4:
                    # Up to four bytes live in the data offset field.
                    length = len(vdata) | 0x80000000
                    data_off = struct.unpack("<I", vdata.ljust(4, b"\0"))[0]
                elif len(vdata) > 16344 and minor >= 4:
                    # Segments of 16,344 bytes, their list, the db record.
                    length = len(vdata)
                    # Every segment a full one, as Windows makes them.
                    segs = [cells.add(vdata[i:i + 16344].ljust(16344, b"\0"))
                            for i in range(0, len(vdata), 16344)]
                    seg_list = cells.add(b"".join(struct.pack("<I", o) for o in segs))
                    data_off = cells.add(struct.pack("<2sHI", b"db", len(segs), seg_list))
                else:
                    length = len(vdata)
                    data_off = cells.add(vdata)
                vk_offs.append(cells.add(struct.pack("<2sHIIIHH", b"vk", len(nb), length, data_off,
                                                     vtype, 1 if vcomp else 0, 0) + nb))
                max_val_name = max(max_val_name, len(vname) * 2)
                max_data = max(max_data, len(vdata))
            vals_off = cells.add(b"".join(struct.pack("<I", o) for o in vk_offs))
        cells.patch(off, struct.pack("<2sHQ" + "I" * 14, b"nk", flags, FILETIME, 0,
                                     parent_off if parent_off is not None else 0,
                                     len(key.subkeys), 0, subs_off, NO_CELL,
                                     len(key.values), vals_off, sk_off, NO_CELL,
                                     max_sub, 0, max_val_name, max_data))
        return off, refs

    root_off, refs = write_key(tree, None, True)
    cells.patch(sk_off, struct.pack("<2sHIII", b"sk", 0, sk_off, sk_off, refs))
    data = _hbins(cells.finish())

    base = bytearray(4096)
    seq1 = 1
    seq2 = 2 if dirty else 1
    fname = file_name.encode("utf-16-le")[:64]
    struct.pack_into("<4sIIQIIIIIII", base, 0, b"regf", seq1, seq2, FILETIME, 1, 3, 0, 1,
                     root_off, len(data), 1)
    struct.pack_into("<I", base, 0x18, minor)
    base[0x30:0x30 + len(fname)] = fname
    struct.pack_into("<I", base, 0x1FC, checksum(base))
    return bytes(base) + data


def checksum(block):
    """The base block's checksum: its first 127 words XORed, never 0 or -1."""
    x = 0
    for (word,) in struct.iter_unpack("<I", bytes(block[:0x1FC])):
        x ^= word
    return {0: 1, 0xFFFFFFFF: 0xFFFFFFFE}.get(x, x)


# Transaction logs.  A log's first 512 bytes are a copy of the base block
# (file type 1 or 2 in the old format, 6 in the new); both formats count
# offsets of pages from the first bin (file offset 4096).
LOG_SEED = 0x82EF4D887A4E55C5


def marvin32(data, seed=LOG_SEED):
    """Marvin32 of whole 32-bit words, as log entries hash their bytes."""
    assert len(data) % 4 == 0
    mask = 0xFFFFFFFF
    lo, hi = seed & mask, seed >> 32

    def rotl(v, n):
        return ((v << n) | (v >> (32 - n))) & mask

    def mix(v):
        nonlocal lo, hi
        lo = (lo + v) & mask
        hi ^= lo
        lo = (rotl(lo, 20) + hi) & mask
        hi = rotl(hi, 9) ^ lo
        lo = (rotl(lo, 27) + hi) & mask
        hi = rotl(hi, 19)

    for (word,) in struct.iter_unpack("<I", data):
        mix(word)
    mix(0x80)
    mix(0)
    return hi << 32 | lo


def base_block(hive, seq1=None, seq2=None, time=None, file_type=None, bins=None):
    """HIVE (bytes) with base block fields set and the checksum made again."""
    out = bytearray(hive)
    for at, value, fmt in ((4, seq1, "<I"), (8, seq2, "<I"), (12, time, "<Q"),
                           (0x1C, file_type, "<I"), (0x28, bins, "<I")):
        if value is not None:
            struct.pack_into(fmt, out, at, value)
    struct.pack_into("<I", out, 0x1FC, checksum(out))
    return bytes(out)


def dirty_blocks(old, new):
    """The 4 KiB blocks of NEW's bins (counted from the first bin) that
    differ from OLD's, as Windows tracks what it has to write."""
    blocks = []
    for i in range((len(new) - 4096) // 4096):
        at = 4096 + i * 4096
        if old[at:at + 4096] != new[at:at + 4096]:
            blocks.append(i)
    return blocks


def old_log(hive, blocks, file_type=1):
    """An old-format log of HIVE (the hive as it is to be, its base block
    as the log keeps it): the base block's first 512 bytes (type FILE_TYPE),
    "DIRT" and a bit per 512-byte page of the bins, then the dirty pages of
    BLOCKS (4 KiB blocks of the bins) in order."""
    bins = struct.unpack_from("<I", hive, 0x28)[0]
    head = base_block(hive[:4096], file_type=file_type)[:512]
    bitmap = bytearray(bins // 512 // 8)
    pages = b""
    for page in range(bins // 512):
        if page // 8 in blocks:
            bitmap[page // 8] |= 1 << (page % 8)
            pages += hive[4096 + page * 512:4096 + page * 512 + 512]
    vector = b"DIRT" + bytes(bitmap)
    vector += b"\0" * (-len(vector) % 512)
    return head + vector + pages


def log_entry(seq, hive, blocks, flags=0):
    """An HvLE entry that brings a hive to HIVE: each run of consecutive
    BLOCKS (4 KiB blocks of the bins) one page, hashed with Marvin32."""
    bins = struct.unpack_from("<I", hive, 0x28)[0]
    runs = []
    for b in sorted(blocks):
        if runs and runs[-1][1] == b:
            runs[-1][1] = b + 1
        else:
            runs.append([b, b + 1])
    refs = b"".join(struct.pack("<II", a * 4096, (e - a) * 4096) for a, e in runs)
    data = b"".join(hive[4096 + a * 4096:4096 + e * 4096] for a, e in runs)
    size = 40 + len(refs) + len(data)
    size += -size % 512
    body = (refs + data).ljust(size - 40, b"\0")
    head = struct.pack("<4sIIIII", b"HvLE", size, flags, seq, bins, len(runs))
    hash1 = marvin32(body)
    hash2 = marvin32(head + struct.pack("<Q", hash1))
    return head + struct.pack("<QQ", hash1, hash2) + body


def new_log(hive, seq, entries):
    """A new-format log: HIVE's base block (both sequence numbers SEQ, the
    first entry's) as a log keeps it, then ENTRIES."""
    head = base_block(hive[:4096], seq1=seq, seq2=seq, file_type=6)[:512]
    return head + b"".join(entries)


def system_tree(services):
    """Select\\Current = 2 and ControlSet002\\Services with the driver key
    and SERVICES other keys of a few values each."""
    def sz(s):
        return (s + "\0").encode("utf-16-le")

    def dword(v):
        return struct.pack("<I", v)

    keys = [Key("Svc%06d" % i, [("Type", REG_DWORD, dword(1)), ("Start", REG_DWORD, dword(3)),
                                 ("ImagePath", REG_SZ, sz("System32\\drivers\\svc%06d.sys" % i)),
                                 ("DisplayName", REG_SZ, sz("Service number %d" % i))],
                [Key("Parameters", [("Data", 3, bytes(range(64)))])])
            for i in range(services)]
    keys.append(Key("krand", [("Type", REG_DWORD, dword(1))], [Key("Device0", [
        ("DefaultSettings.XResolution", REG_DWORD, dword(800)),
        ("DefaultSettings.YResolution", REG_DWORD, dword(600)),
        ("DefaultSettings.VRefresh", REG_DWORD, dword(60))])]))
    return Key("ROOT", [], [Key("ControlSet002", [], [Key("Services", [], keys)]),
                            Key("Select", [("Current", REG_DWORD, dword(2))])])


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if len(argv) > 3 and argv[2] == "--system":
        with open(argv[1], "wb") as f:
            f.write(build_hive(system_tree(int(argv[3]))))
        return 0
    minor = int(argv[argv.index("--minor") + 1]) if "--minor" in argv else 3
    data = build_hive(Key("ROOT"), dirty="--dirty" in argv[2:], minor=minor)
    with open(argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
