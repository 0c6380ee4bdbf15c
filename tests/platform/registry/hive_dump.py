#!/usr/bin/python3
"""Prints a hive as python3-hivex reads it, one line per key and value:

    KEY\\PATH
    KEY\\PATH<TAB>name<TAB>type<TAB>hex bytes

Keys in the hive's own order and spelling, below KEY (default: the root).
    hive_dump.py FILE [KEY]
    hive_dump.py FILE --set KEY NAME TYPE HEX     (a value set through hivex)
"""
import sys

import hivex


def walk(h, node, path, depth=0):
    print(path)
    for v in h.node_values(node):
        t, data = h.value_value(v)
        print("%s\t%s\t%d\t%s" % (path, h.value_key(v), t, data.hex()))
    if depth < 64:
        for c in h.node_children(node):
            walk(h, c, path + "\\" + h.node_name(c), depth + 1)


def find(h, path):
    node = h.root()
    for part in filter(None, path.split("\\")):
        node = h.node_get_child(node, part)
        if not node:
            sys.exit("no key " + path)
    return node


def main(argv):
    if len(argv) >= 7 and argv[2] == "--set":
        h = hivex.Hivex(argv[1], write=True)
        h.node_set_value(find(h, argv[3]),
                         {"key": argv[4], "t": int(argv[5]), "value": bytes.fromhex(argv[6])})
        h.commit(argv[1])
        return 0
    h = hivex.Hivex(argv[1])
    key = argv[2] if len(argv) > 2 else ""
    walk(h, find(h, key), key)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
