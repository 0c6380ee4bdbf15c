#!/usr/bin/python3
"""Adds the driver's service key to a SYSTEM hive through python3-hivex, as
the driver's own installation would: Services\\krand\\Device0 in the
control set that Select\\Current names, with a default mode of 800 x 600
at 60 Hz.

    add_driver_key.py HIVE
"""
import struct
import sys

import hivex

REG_DWORD = 4


def child(h, node, name):
    found = h.node_get_child(node, name)
    return found if found else h.node_add_child(node, name)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    h = hivex.Hivex(argv[1], write=True)
    select = h.node_get_child(h.root(), "Select")
    current = struct.unpack("<I", h.value_value(h.node_get_value(select, "Current"))[1])[0]
    node = h.node_get_child(h.root(), "ControlSet%03d" % current)
    for name in ("Services", "krand", "Device0"):
        node = child(h, node, name)
    for name, v in (("DefaultSettings.XResolution", 800), ("DefaultSettings.YResolution", 600),
                    ("DefaultSettings.VRefresh", 60)):
        h.node_set_value(node, {"key": name, "t": REG_DWORD, "value": struct.pack("<I", v)})
    h.commit(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
