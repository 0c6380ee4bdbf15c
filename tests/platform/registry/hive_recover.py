#!/usr/bin/python3
"""Recovers a dirty registry hive from its transaction logs as Windows does
when it boots, with its own parsing (nothing of the store's, no hivex): the
old log format (NT 4.0 to 8: a copy of the base block, a dirty vector and
512-byte dirty pages, applied when the log's timestamp is the hive's) and
the new one (8.1 and later: HvLE entries checked by their Marvin32 hashes
and applied by sequence number across .LOG1 and .LOG2). A clean hive is
left as it is: logs beside it are not applied.

    hive_recover.py HIVE [-o OUT] [--log FILE]...

The logs are HIVE.LOG, HIVE.LOG1 and HIVE.LOG2 beside the hive (names in
any case), or the files --log names (each by its suffix). One line on
standard output says what was found and applied; with -o the hive, as
recovered, is written to OUT (a copy of it when it was clean). Exit 0 when
the hive is clean or recovered, 1 when it cannot be recovered (the reason
on standard error, nothing written), 2 on a usage error.

As a module: recover(hive_bytes, {"LOG1": bytes, ...}) returns a Result or
raises Refused; logs_beside(path) reads the logs beside a hive.
"""
import os
import struct
import sys

BASE = 4096  # the base block; hive bins data starts here
SECTOR = 512
M32 = 0xFFFFFFFF
MARVIN_SEED = 0x82EF4D887A4E55C5
PRIMARY, LOG_OLD, LOG_W2K, LOG_NEW = 0, 1, 2, 6
SUFFIXES = ("LOG", "LOG1", "LOG2")


class Refused(Exception):
    """The hive is dirty and no log can make it whole; str() says why."""


class Result:
    def __init__(self, data, state, logs=(), entries=0, pages=0, stopped=None, dummy_bins=0):
        self.data = data  # the hive as recovered (the input when clean)
        self.state = state  # "clean", "old format" or "new format"
        self.logs = list(logs)  # suffixes of the logs applied, in order
        self.entries = entries  # log entries applied (new format)
        self.pages = pages  # dirty pages written into the hive
        self.stopped = stopped  # why the new format's entries ended early
        self.dummy_bins = dummy_bins  # invalid dirty bins replaced

    def summary(self, name="hive"):
        if self.state == "clean":
            return "%s: clean, no log applied" % name
        logs = ", ".join("%s.%s" % (name, s) for s in self.logs)
        what = "%d dirty %s" % (self.pages, plural(self.pages, "page"))
        if self.state == "new format":
            what = "%d %s, %d %s" % (self.entries, "entry" if self.entries == 1 else "entries",
                                     self.pages, plural(self.pages, "page"))
        text = "%s: recovered from %s (%s, %s)" % (name, logs, self.state, what)
        if self.dummy_bins:
            text += "; %d invalid dirty bins replaced by empty ones" % self.dummy_bins
        if self.stopped:
            text += "; " + self.stopped
        return text


def plural(n, word):
    return word if n == 1 else word + "s"


def rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & M32


def marvin32(data, seed=MARVIN_SEED):
    """Marvin32 of a buffer whose length is a multiple of 4 (all that log
    entries hash)."""
    if len(data) % 4:
        raise ValueError("Marvin32 is only defined here for whole words")
    lo, hi = seed & M32, seed >> 32

    def mix(lo, hi, v):
        lo = (lo + v) & M32
        hi ^= lo
        lo = (rotl(lo, 20) + hi) & M32
        hi = rotl(hi, 9) ^ lo
        lo = (rotl(lo, 27) + hi) & M32
        hi = rotl(hi, 19)
        return lo, hi

    for (w,) in struct.iter_unpack("<I", data):
        lo, hi = mix(lo, hi, w)
    lo, hi = mix(lo, hi, 0x80)
    lo, hi = mix(lo, hi, 0)
    return hi << 32 | lo


def checksum(block):
    """The base block's XOR-32 of its first 508 bytes, as Windows stores it."""
    x = 0
    for (w,) in struct.iter_unpack("<I", bytes(block[:508])):
        x ^= w
    return 1 if x == 0 else 0xFFFFFFFE if x == M32 else x


class BaseBlock:
    """The fields of a base block's first sector that recovery reads."""

    def __init__(self, raw):
        self.raw = bytes(raw[:SECTOR])
        self.complete = len(raw) >= SECTOR
        if not self.complete:
            return
        (self.signature, self.seq1, self.seq2, self.timestamp, self.major, self.minor,
         self.file_type, self.file_format, self.root, self.size,
         self.cluster) = struct.unpack_from("<4sIIQIIIIIII", self.raw, 0)
        self.flags = struct.unpack_from("<I", self.raw, 144)[0]
        self.sum_ok = struct.unpack_from("<I", self.raw, 508)[0] == checksum(self.raw)

    def fault(self, types):
        """Why this block is not a valid one of the given file types, or None."""
        if not self.complete:
            return "shorter than a sector"
        if self.signature != b"regf":
            return "no regf signature"
        if not self.sum_ok:
            return "its base block's checksum is wrong"
        if self.file_type not in types:
            return "file type %d" % self.file_type
        return None


def stamp_base(block, seq, size, flags_bit=None):
    """A clean primary base block: both sequence numbers seq, the size, file
    type 0, the checksum."""
    block = bytearray(block)
    struct.pack_into("<II", block, 4, seq, seq)
    struct.pack_into("<I", block, 28, PRIMARY)
    struct.pack_into("<I", block, 40, size)
    if flags_bit is not None:
        flags = struct.unpack_from("<I", block, 144)[0]
        struct.pack_into("<I", block, 144, (flags & ~1) | (flags_bit & 1))
    struct.pack_into("<I", block, 508, checksum(block))
    return block


def fit(image, size):
    """The hive bins data cut or grown (with zeros) to size bytes."""
    want = BASE + size
    if len(image) < want:
        image.extend(bytes(want - len(image)))
    del image[want:]


def bin_fault(image, pos, size):
    """Why the bin header at pos (relative to the bins data) is not one, or None."""
    at = BASE + pos
    if at + 32 > len(image) or image[at:at + 4] != b"hbin":
        return "no hbin signature"
    off, length = struct.unpack_from("<II", image, at + 4)
    if off != pos:
        return "it says it is at 0x%x" % off
    if length < 4096 or length % 4096:
        return "its size is 0x%x" % length
    if pos + length > size:
        return "it runs past the end of the bins (0x%x)" % size
    return None


def dirty_bins(image, size, dirty):
    """The bins whose header lies in dirty data: [(pos, fault or None, end)],
    walking the chain from the first bin; end is where the bin ends, or for
    an invalid one the next valid header. dirty(pos) says whether the page
    holding pos was written from a log. The walk ends where a bin outside
    the dirty data is broken: that is the hive's own damage, for its reader
    to find."""
    found = []
    pos = 0
    while pos < size:
        fault = bin_fault(image, pos, size)
        if fault and not dirty(pos):
            break
        if fault:
            end = pos + 4096
            while end < size and bin_fault(image, end, size):
                end += 4096
        else:
            end = pos + struct.unpack_from("<I", image, BASE + pos + 8)[0]
        if dirty(pos):
            found.append((pos, fault, end))
        pos = end
    return found


def read_old_log(suffix, data):
    """The base block of an old-format log, or the reason it is not valid."""
    base = BaseBlock(data)
    fault = base.fault((LOG_OLD, LOG_W2K))
    if fault is None and base.seq1 != base.seq2:
        fault = "its sequence numbers differ (%d, %d): written only in part" % (base.seq1,
                                                                                 base.seq2)
    if fault is None and (base.size == 0 or base.size % 4096):
        fault = "its bins data size 0x%x is not a multiple of 4096" % base.size
    if fault is None and not 1 <= base.cluster <= 8:
        fault = "its clustering factor is %d" % base.cluster
    return base, fault


def apply_old(name, image, base, data):
    """Writes the dirty pages of an old-format log into image; the number
    written. Refused when the log is cut short or a dirty bin is invalid."""
    sector = SECTOR * base.cluster
    bits = base.size // SECTOR
    vector = data[sector:sector + 4 + bits // 8]
    if vector[:4] != b"DIRT":
        raise Refused("%s: no dirty vector (DIRT) at 0x%x" % (name, sector))
    if len(vector) < 4 + bits // 8:
        raise Refused("%s: cut short in its dirty vector" % name)
    bitmap = vector[4:]
    start = (sector + len(vector) + sector - 1) // sector * sector
    fit(image, base.size)
    dirty = [i for i in range(bits) if bitmap[i // 8] >> (i % 8) & 1]
    need = start + SECTOR * len(dirty)
    if len(data) < need:
        raise Refused("%s: cut short: %d dirty pages need %d bytes, it has %d" %
                      (name, len(dirty), need, len(data)))
    for k, i in enumerate(dirty):
        at = start + SECTOR * k
        image[BASE + SECTOR * i:BASE + SECTOR * (i + 1)] = data[at:at + SECTOR]
    marked = set(dirty)
    for pos, fault, _ in dirty_bins(image, base.size, lambda p: p // SECTOR in marked):
        if fault:
            raise Refused("%s: the dirty bin at 0x%x is invalid: %s" % (name, pos, fault))
    return len(dirty)


def recover_old(hive, primary, logs):
    """Old format, as the boot loader does: the first of the logs (.LOG1
    before .LOG2, or the single .LOG) that is valid and was written with the
    hive's timestamp."""
    if primary.sum_ok:
        stamp = primary.timestamp
    else:
        if hive[BASE:BASE + 4] != b"hbin":
            raise Refused("its base block's checksum is wrong and it has no first bin "
                          "whose timestamp could stand for it")
        stamp = struct.unpack_from("<Q", hive, BASE + 20)[0]
    reasons = []
    for suffix, data in logs:
        base, fault = read_old_log(suffix, data)
        if fault is None and base.timestamp != stamp:
            fault = ("written at %d, the hive at %d: the log of another write or another hive" %
                     (base.timestamp, stamp))
        if fault:
            reasons.append("%s: %s" % (suffix, fault))
            continue
        image = bytearray(hive)
        if primary.sum_ok:
            block = bytearray(hive[:BASE])
            seq = primary.seq1
        else:
            # Recovered from the log's copy of its first sector.
            block = bytearray(base.raw) + bytearray(BASE - SECTOR)
            seq = base.seq1
        pages = apply_old(suffix, image, base, data)
        image[:BASE] = stamp_base(block, seq, base.size)
        return Result(bytes(image), "old format", [suffix], pages=pages)
    raise Refused("dirty, and no log applies (%s)" % "; ".join(reasons))


class Entry:
    def __init__(self, at, seq, size, flags, bins_size, pages):
        self.at, self.seq, self.size, self.flags = at, seq, size, flags
        self.bins_size, self.pages = bins_size, pages  # pages: [(offset, bytes)]


def read_entries(data):
    """The log entries of a new-format log from its second sector on, up to
    the first that is not whole; (entries, why they end or None)."""
    entries = []
    at = SECTOR
    while at + 40 <= len(data):
        head = data[at:at + 40]
        if head[:4] != b"HvLE":
            return entries, None  # the end of the entries (or remnants)
        size, flags, seq, bins_size, count, hash1, hash2 = struct.unpack_from("<IIIIIQQ", head, 4)
        where = "entry %d at 0x%x" % (seq, at)
        if size < SECTOR or size % SECTOR or at + size > len(data):
            return entries, "%s: size 0x%x does not fit the log" % (where, size)
        body = data[at + 40:at + size]
        if marvin32(body) != hash1:
            return entries, "%s: Hash-1 is wrong" % where
        if marvin32(head[:32]) != hash2:
            return entries, "%s: Hash-2 is wrong" % where
        if bins_size == 0 or bins_size % 4096:
            return entries, "%s: bins data size 0x%x is not a multiple of 4096" % (where,
                                                                                   bins_size)
        if 8 * count > len(body):
            return entries, "%s: %d page references do not fit" % (where, count)
        pages = []
        pos = 8 * count
        for i in range(count):
            off, length = struct.unpack_from("<II", body, 8 * i)
            if off + length > bins_size or pos + length > len(body):
                return entries, "%s: page 0x%x+0x%x lies outside" % (where, off, length)
            pages.append((off, body[pos:pos + length]))
            pos += length
        entries.append(Entry(at, seq, size, flags, bins_size, pages))
        at += size
    return entries, None


def recover_new(hive, primary, logs):
    """New format: the logs with earlier entries first, each entry the one
    after the last; a hive whose base block is invalid takes it, and its
    entries, from the log with the latest entries only."""
    valid, reasons = [], []
    for suffix, data in logs:
        base = BaseBlock(data)
        fault = base.fault((LOG_NEW,))
        if fault:
            reasons.append("%s: %s" % (suffix, fault))
        else:
            valid.append((base.seq1, suffix, base, data))
    if not valid:
        raise Refused("dirty, and no log applies (%s)" % "; ".join(reasons))
    valid.sort(key=lambda v: v[0])
    if primary.sum_ok:
        block = bytearray(hive[:BASE])
        floor = primary.seq2
    else:
        valid = valid[-1:]
        block = bytearray(valid[0][2].raw) + bytearray(BASE - SECTOR)
        floor = 0
    image = bytearray(hive)
    used, last, applied, pages, stops = [], None, 0, 0, []
    written = set()  # 4 KiB pages of the bins data written from the logs
    for _, suffix, base, data in valid:
        entries, why = read_entries(data)
        for e in entries:
            if last is None:
                fits = e.seq == base.seq1 and e.seq >= floor
                want = "%d (the log's own, not below the hive's %d)" % (base.seq1, floor)
            else:
                fits = e.seq == last.seq + 1
                want = "%d" % (last.seq + 1)
            if not fits:
                why = "entry at 0x%x has sequence %d, %s expected" % (e.at, e.seq, want)
                break
            if len(image) < BASE + e.bins_size:
                fit(image, e.bins_size)  # grown as the entry says; cut only at the end
            for off, raw in e.pages:
                image[BASE + off:BASE + off + len(raw)] = raw
                written.update(range(off // 4096, (off + len(raw) + 4095) // 4096))
                pages += 1
            if suffix not in used:
                used.append(suffix)
            last = e
            applied += 1
        if why:
            # Recovery goes on with the next log, from the entry after the last.
            stops.append("stopped at %s %s" % (suffix, why))
            if last is None:
                reasons.append("%s: %s" % (suffix, why))
    if last is None:
        raise Refused("dirty, and no log entry applies (%s)" % "; ".join(reasons))
    dummies = 0
    fit(image, last.bins_size)
    for pos, fault, nxt in dirty_bins(image, last.bins_size, lambda p: p // 4096 in written):
        if fault:
            length = nxt - pos
            image[BASE + pos:BASE + nxt] = (b"hbin" + struct.pack("<II", pos, length) +
                                            bytes(20) + struct.pack("<i", length - 32) +
                                            bytes(length - 36))
            dummies += 1
    image[:BASE] = stamp_base(block, last.seq, last.bins_size, last.flags)
    return Result(bytes(image), "new format", used, entries=applied, pages=pages,
                  stopped="; ".join(stops) or None, dummy_bins=dummies)


def recover(hive, logs):
    """The hive as Windows would find it after recovery. logs maps "LOG",
    "LOG1", "LOG2" to the bytes of the files that exist."""
    hive = bytes(hive)
    primary = BaseBlock(hive)
    if not primary.complete or primary.signature != b"regf":
        raise Refused("not a registry hive (no regf signature)")
    if primary.major != 1 and primary.sum_ok:
        raise Refused("format %d.%d" % (primary.major, primary.minor))
    if primary.sum_ok and primary.seq1 == primary.seq2:
        return Result(hive, "clean")
    # .LOG1 and .LOG2 where either holds anything, else the single .LOG.
    dual = [(s, logs[s]) for s in ("LOG1", "LOG2") if logs.get(s)]
    chosen = dual or [(s, logs[s]) for s in ("LOG",) if logs.get(s)]
    if not chosen:
        state = "its sequence numbers differ" if primary.sum_ok else "its checksum is wrong"
        raise Refused("dirty (%s) and it has no log files" % state)
    types = {BaseBlock(d).file_type for _, d in chosen
             if BaseBlock(d).fault((LOG_OLD, LOG_W2K, LOG_NEW)) is None}
    if types and types <= {LOG_NEW}:
        return recover_new(hive, primary, chosen)
    if types and not types & {LOG_NEW}:
        return recover_old(hive, primary, chosen)
    if not types:
        reasons = ["%s: %s" % (s, BaseBlock(d).fault((LOG_OLD, LOG_W2K, LOG_NEW)))
                   for s, d in chosen]
        raise Refused("dirty, and no log applies (%s)" % "; ".join(reasons))
    raise Refused("dirty, and its logs are of two formats")


def logs_beside(path):
    """{"LOG": bytes, ...} for HIVE.LOG, .LOG1, .LOG2 beside path, any case."""
    folder = os.path.dirname(path) or "."
    base = os.path.basename(path).upper()
    found = {}
    for name in sorted(os.listdir(folder)):
        upper = name.upper()
        for s in SUFFIXES:
            full = os.path.join(folder, name)
            if upper == base + "." + s and os.path.isfile(full) and s not in found:
                with open(full, "rb") as f:
                    found[s] = f.read()
    return found


def main(argv):
    args = argv[1:]
    out, named, hive_path = None, {}, None
    while args:
        a = args.pop(0)
        if a == "-o" and args:
            out = args.pop(0)
        elif a == "--log" and args:
            p = args.pop(0)
            suffix = p.rsplit(".", 1)[-1].upper()
            if suffix not in SUFFIXES:
                print("hive_recover.py: %s: not a .LOG, .LOG1 or .LOG2 file" % p, file=sys.stderr)
                return 2
            with open(p, "rb") as f:
                named[suffix] = f.read()
        elif hive_path is None and not a.startswith("-"):
            hive_path = a
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    if hive_path is None:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(hive_path, "rb") as f:
        hive = f.read()
    name = os.path.basename(hive_path)
    try:
        result = recover(hive, named if named else logs_beside(hive_path))
    except Refused as e:
        print("%s: cannot be recovered: %s" % (name, e), file=sys.stderr)
        return 1
    print(result.summary(name))
    if out is not None:
        with open(out, "wb") as f:
            f.write(result.data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
