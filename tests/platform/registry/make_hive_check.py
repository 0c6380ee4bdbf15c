#!/usr/bin/python3
"""Checks make_hive.py against hivex, the independent reader, and
hive_check.py: a tree in formats 1.3 (lf lists, big data in one cell) and
1.5 (lh lists, big data in db records) over several hbins, names that need UTF-16, values inline and in
cells reads back as written; the base block's checksum is what hivex
demands; hivex can add keys and values to an empty hive."""
import os
import struct
import sys
import tempfile

import hivex

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hive_check  # noqa: E402
import make_hive  # noqa: E402

BIG = bytes(range(256)) * 80  # 20,480 bytes: over one cell's 16,344


def tree():
    subs = [make_hive.Key("K%03d" % i, [("v", 4, struct.pack("<I", i)),
                                        ("s", 1, ("x" * i + "\0").encode("utf-16-le"))])
            for i in range(150)]
    return make_hive.Key("ROOT", [("Top", 1, "H\xe9llo\0".encode("utf-16-le")), ("", 3, b"\1\2"),
                                  ("Big", 3, BIG)],
                         [make_hive.Key("\xdcn\u20ac"), make_hive.Key("many", [], subs)])


def dump(h, node, path=""):
    out = {}
    out[path] = sorted((h.value_key(v), h.value_value(v)) for v in h.node_values(node))
    for c in h.node_children(node):
        out.update(dump(h, c, path + "\\" + h.node_name(c)))
    return out


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "tree")
        for minor in (3, 5):
            data = make_hive.build_hive(tree(), minor=minor)
            open(path, "wb").write(data)
            if len(data) <= 4096 + 4096:
                failures.append("the tree should span several hbins, got %d bytes" % len(data))
            failures += ["1.%d: %s" % (minor, f) for f in hive_check.check(path)]
            kinds = {data[i + 4:i + 6] for i in range(0x1000, len(data) - 8, 8)
                     if data[i + 4:i + 6] in (b"lf", b"lh", b"db")}
            want_kinds = {b"lf"} if minor == 3 else {b"lh", b"db"}
            if not want_kinds <= kinds or (minor == 3 and b"lh" in kinds):
                failures.append("1.%d: records %s" % (minor, sorted(kinds)))
            h = hivex.Hivex(path)
            got = dump(h, h.root())
            want = {"": [("", (3, b"\1\2")), ("Big", (3, BIG)),
                         ("Top", (1, "H\xe9llo\0".encode("utf-16-le")))],
                    "\\\xdcn\u20ac": [], "\\many": []}
            for i in range(150):
                want["\\many\\K%03d" % i] = [("s", (1, ("x" * i + "\0").encode("utf-16-le"))),
                                               ("v", (4, struct.pack("<I", i)))]
            if got != want:
                diff = sorted(k for k in set(got) | set(want) if got.get(k) != want.get(k))
                failures.append("1.%d: tree read back differs at %s" % (minor, diff[:3]))
            del h

        # A wrong checksum is refused.
        bad = bytearray(data)
        bad[0x1FC] ^= 1
        open(path, "wb").write(bad)
        try:
            hivex.Hivex(path)
            failures.append("hivex opened a hive with a wrong checksum")
        except Exception:
            pass

        # An empty hive takes keys and values and commits.
        open(path, "wb").write(make_hive.build_hive(make_hive.Key("ROOT")))
        h = hivex.Hivex(path, write=True)
        n = h.node_add_child(h.root(), "Added")
        h.node_set_value(n, {"key": "x", "t": 4, "value": b"\1\0\0\0"})
        h.commit(path + "2")
        del h
        h = hivex.Hivex(path + "2")
        n = h.node_get_child(h.root(), "added")
        if not n or h.value_dword(h.node_get_value(n, "X")) != 1:
            failures.append("an empty hive did not take a key and a value")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
