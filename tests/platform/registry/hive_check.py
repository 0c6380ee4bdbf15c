#!/usr/bin/python3
"""Checks a registry hive's structure from the regf layout, with its own
parsing (no hivex, nothing of the store's): the base block (signature,
clean sequence numbers, checksum as Windows stores it, format 1.x), every
bin and cell (cells tile their bins, sizes aligned), and the tree from the
root: each record in a used cell and reached once, subkey lists of the
kinds the format version knows (lh from 1.5 on) with their counts, lh
hashes as Windows computes them, lf hints, lists sorted as Windows keeps
them, parents, value lists, data inline, in one cell or (from 1.4 on,
over 16,344 bytes) in a db record's segments, names unique, security
records counting their keys.

    hive_check.py HIVE...     prints the faults found; exit 1 if any
"""
import struct
import sys

NONE = 0xFFFFFFFF
MAX_CELL_DATA = 16344


def upcase(unit):
    """A UTF-16 unit upcased on its own (the simple mapping)."""
    if 0xD800 <= unit < 0xE000:
        return unit
    up = chr(unit).upper()
    return ord(up) if len(up) == 1 and ord(up) < 0x10000 else unit


def units(name):
    raw = name.encode("utf-16-le", "surrogatepass")
    return [raw[i] | raw[i + 1] << 8 for i in range(0, len(raw), 2)]


def lh_hash(name):
    h = 0
    for u in units(name):
        h = (h * 37 + upcase(u)) & 0xFFFFFFFF
    return h


def lf_hint(name):
    hint = bytearray(4)
    for i, u in enumerate(units(name)[:4]):
        if u > 0xFF:
            break
        hint[i] = u
    return bytes(hint)


def sort_key(name):
    return [upcase(u) for u in units(name)]


def checksum(block):
    x = 0
    for (w,) in struct.iter_unpack("<I", block[:0x1FC]):
        x ^= w
    return 1 if x == 0 else 0xFFFFFFFE if x == 0xFFFFFFFF else x


class Hive:
    def __init__(self, data):
        self.data = data
        self.faults = []
        self.cells = {}  # offset -> (size, used)
        self.seen = set()
        self.sk_refs = {}

    def fault(self, text):
        if len(self.faults) < 50:
            self.faults.append(text)

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def cell(self, rel, what, need=0, once=True):
        """The content of the used cell at record offset REL."""
        at = 0x1000 + rel
        if rel == NONE or at not in self.cells:
            self.fault("%s at 0x%x is not a cell" % (what, rel))
            return None
        size, used = self.cells[at]
        if not used:
            self.fault("%s at 0x%x is a free cell" % (what, rel))
            return None
        if size - 4 < need:
            self.fault("%s at 0x%x: cell of %d bytes, %d needed" % (what, rel, size, need + 4))
            return None
        if once:
            if at in self.seen:
                self.fault("%s at 0x%x is used twice" % (what, rel))
                return None
            self.seen.add(at)
        return self.data[at + 4:at + size]

    def base_block(self):
        d = self.data
        if len(d) < 0x2000 or d[:4] != b"regf":
            self.fault("not a hive")
            return False
        if self.u32(4) != self.u32(8):
            self.fault("sequence numbers differ")
        if checksum(d[:0x200]) != self.u32(0x1FC):
            self.fault("base block checksum 0x%08x, should be 0x%08x" %
                       (self.u32(0x1FC), checksum(d[:0x200])))
        if self.u32(0x14) != 1:
            self.fault("major version %d" % self.u32(0x14))
        self.minor = self.u32(0x18)
        self.end = 0x1000 + self.u32(0x28)
        if self.end > len(d) or self.end % 0x1000:
            self.fault("bins end at 0x%x in a file of 0x%x" % (self.end, len(d)))
            return False
        return True

    def bins(self):
        at = 0x1000
        while at < self.end:
            if self.data[at:at + 4] != b"hbin":
                self.fault("no bin at 0x%x" % at)
                return
            off, size = self.u32(at + 4), self.u32(at + 8)
            if off != at - 0x1000 or size < 0x1000 or size % 0x1000 or at + size > self.end:
                self.fault("bin at 0x%x: offset 0x%x, size 0x%x" % (at, off, size))
                return
            pos = at + 0x20
            while pos < at + size:
                raw = struct.unpack_from("<i", self.data, pos)[0]
                length = -raw if raw < 0 else raw
                if length < 8 or length % 8 or pos + length > at + size:
                    self.fault("cell at 0x%x has size %d" % (pos, raw))
                    return
                self.cells[pos] = (length, raw < 0)
                pos += length
            at += size

    def name(self, rec, at, length, compressed):
        raw = rec[at:at + length]
        if len(raw) != length:
            self.fault("name cut short")
            return ""
        return raw.decode("latin-1") if compressed else raw.decode("utf-16-le", "surrogatepass")

    def key(self, rel, parent, path):
        rec = self.cell(rel, "key " + path, 0x4C)
        if rec is None:
            return
        if rec[:2] != b"nk":
            self.fault("key %s is not an nk record" % path)
            return
        flags = self.u16(0x1004 + rel + 2 + 0) if False else struct.unpack_from("<H", rec, 2)[0]
        (parent_rel, nsub, _, sub_list, _, nval, val_list, sk, _, max_sub, _, max_vname,
         max_vdata) = struct.unpack_from("<I I I I I I I I I I I I I", rec, 0x10)
        name = self.name(rec, 0x4C, struct.unpack_from("<H", rec, 0x48)[0], flags & 0x20)
        here = path + "\\" + name if parent is not None else ""
        if parent is not None and parent_rel != parent:
            self.fault("key %s: parent 0x%x, reached from 0x%x" % (here, parent_rel, parent))
        self.sk_refs[sk] = self.sk_refs.get(sk, 0) + 1
        self.values(here, nval, val_list)
        children = self.subkeys(here, nsub, sub_list)
        for c in children:
            self.key(c, rel, here)

    def leaf(self, rel, here, within_ri):
        rec = self.cell(rel, "subkey list of " + here, 4)
        if rec is None:
            return []
        kind, count = rec[:2], struct.unpack_from("<H", rec, 2)[0]
        if kind == b"ri" and not within_ri:
            out = []
            for i in range(count):
                out += self.leaf(struct.unpack_from("<I", rec, 4 + 4 * i)[0], here, True)
            return out
        if kind not in (b"li", b"lf", b"lh"):
            self.fault("subkey list of %s is %r" % (here, kind))
            return []
        if kind == b"lh" and self.minor < 5:
            self.fault("lh list in %s of a format 1.%d hive" % (here, self.minor))
        step = 4 if kind == b"li" else 8
        if 4 + step * count > len(rec):
            self.fault("subkey list of %s overruns its cell" % here)
            return []
        out = []
        for i in range(count):
            nk = struct.unpack_from("<I", rec, 4 + step * i)[0]
            out.append(nk)
            if kind == b"li":
                continue
            child = self.child_name(nk)
            if child is None:
                continue
            tail = rec[8 + step * i:8 + step * i + 4]
            if kind == b"lh" and struct.unpack("<I", tail)[0] != lh_hash(child):
                self.fault("lh hash of %s\\%s is 0x%08x, should be 0x%08x" %
                           (here, child, struct.unpack("<I", tail)[0], lh_hash(child)))
            if kind == b"lf" and tail != lf_hint(child):
                self.fault("lf hint of %s\\%s is %r" % (here, child, tail))
        return out

    def child_name(self, rel):
        at = 0x1000 + rel
        if at not in self.cells or self.data[at + 4:at + 6] != b"nk":
            return None
        rec = self.data[at + 4:at + self.cells[at][0]]
        flags = struct.unpack_from("<H", rec, 2)[0]
        return self.name(rec, 0x4C, struct.unpack_from("<H", rec, 0x48)[0], flags & 0x20)

    def subkeys(self, here, count, rel):
        if count == 0:
            return []
        out = self.leaf(rel, here, False)
        if len(out) != count:
            self.fault("key %s counts %d subkeys, its list has %d" % (here, count, len(out)))
        names = [self.child_name(c) or "" for c in out]
        keys = [sort_key(n) for n in names]
        for i in range(1, len(keys)):
            if keys[i - 1] >= keys[i]:
                self.fault("subkeys of %s out of order or alike: %r, %r" %
                           (here, names[i - 1], names[i]))
        return out

    def values(self, here, count, rel):
        if count == 0:
            return
        lst = self.cell(rel, "value list of " + here, 4 * count)
        if lst is None:
            return
        seen = set()
        for i in range(count):
            vrel = struct.unpack_from("<I", lst, 4 * i)[0]
            vk = self.cell(vrel, "value of " + here, 0x14)
            if vk is None or vk[:2] != b"vk":
                self.fault("value %d of %s is not a vk record" % (i, here))
                continue
            nlen, size, data, _, flags = struct.unpack_from("<H I I I H", vk, 2)
            name = self.name(vk, 0x14, nlen, flags & 1)
            key = tuple(sort_key(name))
            if key in seen:
                self.fault("value %r of %s is there twice" % (name, here))
            seen.add(key)
            self.data_of(here, name, size, data)

    def data_of(self, here, name, size, rel):
        what = "data of %s\\%s" % (here, name)
        if size & 0x80000000:
            if size & 0x7FFFFFFF > 4:
                self.fault("%s: inline, %d bytes" % (what, size & 0x7FFFFFFF))
            return
        if size == 0:
            return
        if size > MAX_CELL_DATA and self.minor >= 4:
            db = self.cell(rel, what, 8)
            if db is None:
                return
            if db[:2] != b"db":
                self.fault("%s: %d bytes not in a db record in a format 1.%d hive" %
                           (what, size, self.minor))
                return
            count, lst = struct.unpack_from("<H I", db, 2)
            if count != (size + MAX_CELL_DATA - 1) // MAX_CELL_DATA:
                self.fault("%s: %d segments for %d bytes" % (what, count, size))
            segs = self.cell(lst, "segment list of " + what, 4 * count)
            left = size
            for i in range(count if segs is not None else 0):
                take = min(left, MAX_CELL_DATA)
                self.cell(struct.unpack_from("<I", segs, 4 * i)[0], "segment of " + what, take)
                left -= take
            return
        rec = self.cell(rel, what, size)
        if rec is not None and size > 4 and rec[:2] == b"db" and self.minor >= 4:
            self.fault("%s: a db record for %d bytes" % (what, size))

    def security(self):
        for rel, n in self.sk_refs.items():
            rec = self.cell(rel, "security record", 0x14, once=False)
            if rec is None:
                continue
            if rec[:2] != b"sk":
                self.fault("security record 0x%x is not an sk record" % rel)
            elif struct.unpack_from("<I", rec, 0xC)[0] != n:
                self.fault("security record 0x%x counts %d keys, %d use it" %
                           (rel, struct.unpack_from("<I", rec, 0xC)[0], n))

    def check(self):
        if not self.base_block():
            return self.faults
        self.bins()
        if self.faults:
            return self.faults
        self.key(self.u32(0x24), None, "")
        self.security()
        return self.faults


def check(path):
    with open(path, "rb") as f:
        return Hive(f.read()).check()


def main(argv):
    bad = 0
    for path in argv[1:]:
        for f in check(path):
            print("%s: %s" % (path, f))
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
