#!/usr/bin/python3
"""Writes transaction logs of a registry hive from the documented layout,
as Windows writes them, so that tests can make dirty hives with logs:

- the old format (NT 4.0 to 8): the first sector of the base block (file
  type 1, or 2 as up to Windows 2000), a dirty vector (DIRT and a bit per
  512-byte page of the bins data) and the dirty pages;
- the new format (8.1 and later): the first sector of the base block (file
  type 6), then HvLE entries, each with its page references and pages and
  its two Marvin32 hashes.

logged_save() gives every state a save that logs first and then writes in
place passes through (log written in part, log written, hive marked dirty,
each page written, hive clean), with the state Windows must find after
recovering it; a killed save leaves one of them.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hive_recover import BASE, SECTOR, checksum, marvin32  # noqa: E402

OLD, NEW = "old", "new"


def set_base(hive, seq1=None, seq2=None, timestamp=None, file_type=None, size=None,
             flags=None):
    """The hive (or a base block) with the fields given changed and the
    checksum made right."""
    out = bytearray(hive)
    for at, fmt, v in ((4, "<I", seq1), (8, "<I", seq2), (12, "<Q", timestamp),
                       (28, "<I", file_type), (40, "<I", size), (144, "<I", flags)):
        if v is not None:
            struct.pack_into(fmt, out, at, v)
    struct.pack_into("<I", out, 508, checksum(out))
    return bytes(out)


def field(hive, name):
    at, fmt = {"seq1": (4, "<I"), "seq2": (8, "<I"), "timestamp": (12, "<Q"),
               "size": (40, "<I")}[name]
    return struct.unpack_from(fmt, hive, at)[0]


def changed_pages(old, new, page=4096):
    """Offsets (in the bins data) of the pages of new that differ from old,
    pages past old's end included."""
    size = field(new, "size")
    out = []
    for off in range(0, size, page):
        a = old[BASE + off:BASE + off + page]
        b = new[BASE + off:BASE + off + page]
        if a != b:
            out.append(off)
    return out


def old_log(new, offsets, file_type=1, cluster=1):
    """An old-format log of the pages at offsets (512 bytes, or 4 KiB blocks
    given as their 512-byte pages) of new, whose base block it copies."""
    sector = SECTOR * cluster
    size = field(new, "size")
    seq = field(new, "seq1")
    base = set_base(new[:BASE], seq1=seq, seq2=seq, file_type=file_type)[:sector]
    bitmap = bytearray(size // SECTOR // 8)
    pages = set()
    for off in offsets:
        pages.add(off // SECTOR)
    for i in pages:
        bitmap[i // 8] |= 1 << (i % 8)
    vector = b"DIRT" + bytes(bitmap)
    vector += bytes(-len(vector) % sector)
    body = b"".join(new[BASE + SECTOR * i:BASE + SECTOR * (i + 1)] for i in sorted(pages))
    return base + vector + body


def expand(offsets, page=4096):
    """512-byte page offsets of 4 KiB blocks."""
    return [o + k for o in offsets for k in range(0, page, SECTOR)]


def log_entry(seq, bins_size, pages, flags=0):
    """One HvLE entry: pages = [(offset in the bins data, bytes)]."""
    refs = b"".join(struct.pack("<II", off, len(raw)) for off, raw in pages)
    body = refs + b"".join(raw for _, raw in pages)
    size = 40 + len(body)
    body += bytes(-size % SECTOR)
    size += -size % SECTOR
    hash1 = marvin32(body)
    head = b"HvLE" + struct.pack("<IIIIIQ", size, flags & 1, seq, bins_size, len(pages), hash1)
    return head + struct.pack("<Q", marvin32(head)) + body


def runs(new, offsets, page=4096):
    """Contiguous pages merged: [(offset, bytes of new)]."""
    out = []
    for off in sorted(offsets):
        if out and out[-1][0] + len(out[-1][1]) == off:
            out[-1] = (out[-1][0], out[-1][1] + new[BASE + off:BASE + off + page])
        else:
            out.append((off, new[BASE + off:BASE + off + page]))
    return out


def new_log(template, entries, seq):
    """A new-format log: the first sector of template's base block (file
    type 6, both sequence numbers seq, which is the first entry's) and the
    entries."""
    base = set_base(template[:BASE], seq1=seq, seq2=seq, file_type=6)[:SECTOR]
    return base + b"".join(entries)


def clean_after(old, new, timestamp):
    """new as a save of old writes it: both sequence numbers one higher than
    old's, the time of the save."""
    seq = field(old, "seq1") + 1
    return set_base(new, seq1=seq, seq2=seq, timestamp=timestamp)


def logged_save(old, new, fmt, timestamp, log="LOG1", before=None, file_type=1):
    """The states of a save of new over old that logs first: [(what, hive,
    logs, expected)] where expected is "old" or "new", the hive Windows must
    find once it has recovered what is left. before: the logs as they were
    ({suffix: bytes}); the save writes log, the others stay."""
    before = dict(before or {})
    final = clean_after(old, new, timestamp)
    seq = field(final, "seq1")
    pages = changed_pages(old, final)
    if fmt == OLD:
        written = old_log(final, expand(pages), file_type=file_type)
    else:
        entry = log_entry(seq, field(final, "size"), runs(final, pages))
        written = new_log(final, [entry], seq)
    states = []
    was = before.get(log, b"")
    # The log written in part, over what it held: the hive is still clean.
    for cut in sorted({SECTOR // 2, SECTOR, SECTOR + 4, len(written) // 2, len(written) - 1}):
        if 0 < cut < len(written):
            torn = written[:cut] + was[cut:]
            states.append(("log written up to %d" % cut, old, dict(before, **{log: torn}), "old"))
    logs = dict(before, **{log: written})
    states.append(("log written", old, logs, "old"))
    # The base block of the save, its second sequence number the old one.
    dirty = bytearray(set_base(final[:BASE], seq2=seq - 1) + old[BASE:])
    states.append(("hive marked dirty", bytes(dirty), logs, "new"))
    size = field(final, "size")
    if len(dirty) < BASE + size:
        dirty.extend(bytes(BASE + size - len(dirty)))
    for i, off in enumerate(pages):
        half = bytearray(dirty)
        half[BASE + off:BASE + off + 2048] = final[BASE + off:BASE + off + 2048]
        states.append(("page %d of %d half written" % (i + 1, len(pages)), bytes(half), logs,
                       "new"))
        dirty[BASE + off:BASE + off + 4096] = final[BASE + off:BASE + off + 4096]
        states.append(("page %d of %d written" % (i + 1, len(pages)), bytes(dirty), logs, "new"))
    states.append(("hive clean", final, logs, "new"))
    return states
