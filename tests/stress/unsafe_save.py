#!/usr/bin/python3 -B
"""A save the crash harness must catch: the unattended installer's change
(MemSize) written straight over the hive of W32_WINDOWS_DIR, truncated and
rewritten in two writes, with no log. Used only to prove the harness."""
import os
import struct
import sys
import tempfile

import hivex


def main():
    hive = os.path.join(os.environ["W32_WINDOWS_DIR"], "System32", "config", "SYSTEM")
    with tempfile.TemporaryDirectory() as d:
        copy = os.path.join(d, "SYSTEM")
        with open(hive, "rb") as f, open(copy, "wb") as out:
            out.write(f.read())
        h = hivex.Hivex(copy, write=True)
        select = h.node_get_child(h.root(), "Select")
        current = struct.unpack("<I", h.value_value(h.node_get_value(select, "Current"))[1])[0]
        node = h.node_get_child(h.root(), "ControlSet%03d" % current)
        for part in ("Services", "krand", "Device0"):
            node = h.node_get_child(node, part)
        h.node_set_value(node, {"key": "MemSize", "t": 4, "value": struct.pack("<I", 0x7777)})
        h.commit(copy)
        with open(copy, "rb") as f:
            data = f.read()
    fd = os.open(hive, os.O_WRONLY | os.O_TRUNC)
    os.write(fd, data[:len(data) // 2])
    os.write(fd, data[len(data) // 2:])
    os.fsync(fd)
    os.close(fd)
    return 1


if __name__ == "__main__":
    sys.exit(main())
