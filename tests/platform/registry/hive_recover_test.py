#!/usr/bin/python3
"""Tests of hive_recover.py (the independent recovery) with logs written by
hive_log_writer.py from the documented layout: every state a logged save
passes through recovers to the old hive or the new one, in both formats;
each check of a log refuses what Windows would not apply; the command line.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hivex  # noqa: E402

import hive_check  # noqa: E402
import hive_log_writer as w  # noqa: E402
import hive_recover as r  # noqa: E402
import make_hive  # noqa: E402

T1 = 134117000000000000  # the time of the save, after make_hive's
BASE = r.BASE


def tree(n=40):
    keys = [make_hive.Key("Svc%03d" % i, [("Start", 4, struct.pack("<I", i)),
                                           ("Path", 1, ("x" * 300 + "\0").encode("utf-16-le"))])
            for i in range(n)]
    return make_hive.Key("ROOT", [], [make_hive.Key("Services", [], keys)])


def through_hivex(hive, change):
    """hive with change(h, services node) made by hivex's own writer."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "h")
        with open(path, "wb") as f:
            f.write(hive)
        h = hivex.Hivex(path, write=True)
        change(h, h.node_get_child(h.root(), "Services"))
        h.commit(path)
        del h
        with open(path, "rb") as f:
            return f.read()


def set_start(value):
    def change(h, services):
        node = h.node_get_child(services, "Svc007")
        h.node_set_value(node, {"key": "Start", "t": 4, "value": struct.pack("<I", value)})
    return change


def add_keys(h, services):
    for i in range(30):
        n = h.node_add_child(services, "New%02d" % i)
        h.node_set_value(n, {"key": "Data", "t": 3, "value": bytes(range(256)) * 8})


OLD_HIVE = make_hive.build_hive(tree(), minor=5)
# hivex rewrites the base block; the bins are what the save changes.
SAME_SIZE = w.set_base(through_hivex(OLD_HIVE, set_start(99)), seq1=1, seq2=1)
GROWN = w.set_base(through_hivex(OLD_HIVE, add_keys), seq1=1, seq2=1)


class Case(unittest.TestCase):
    def assertSameHive(self, got, want, what=""):
        """Same bins data and base block fields, the result clean."""
        size = w.field(want, "size")
        self.assertEqual(w.field(got, "size"), size, what)
        self.assertEqual(len(got), BASE + size, what)
        self.assertTrue(got[BASE:] == want[BASE:BASE + size], what + ": the bins differ")
        self.assertEqual(w.field(got, "seq1"), w.field(got, "seq2"), what)
        self.assertEqual(got[36:40], want[36:40], what + ": root cell")
        self.assertEqual(struct.unpack_from("<I", got, 508)[0], r.checksum(got), what)

    def refused(self, hive, logs, words):
        with self.assertRaises(r.Refused) as caught:
            r.recover(hive, logs)
        self.assertIn(words, str(caught.exception))


class Marvin32(Case):
    def test_vectors(self):
        for data, want in ((b"", 0xB39EFCA403966E08), (bytes(4), 0x2400585E2D116FBF),
                           (bytes(range(32)), 0xC64FEEE425C2E24C),
                           (b"\xff" * 472, 0xC52C91E217270E0F)):
            with self.subTest(len=len(data)):
                self.assertEqual(r.marvin32(data), want)


class SaveStates(Case):
    """Each state a save that logs first leaves recovers to the old hive or
    the new one: old format in .LOG1 (Vista to 8) and .LOG (NT 4.0 to XP),
    new format in .LOG1 and .LOG2; a change in place and a hive that grows."""

    def test_every_state_recovers_to_old_or_new(self):
        for fmt, log, ftype in ((w.OLD, "LOG1", 1), (w.OLD, "LOG", 2), (w.NEW, "LOG2", 6)):
            for label, new in (("in place", SAME_SIZE), ("grown", GROWN)):
                before = {"LOG1": b"", "LOG2": b""} if log != "LOG" else {}
                states = w.logged_save(OLD_HIVE, new, fmt, T1, log=log, before=before,
                                       file_type=ftype)
                final = w.clean_after(OLD_HIVE, new, T1)
                self.assertGreater(len(states), 8)
                for what, hive, logs, expect in states:
                    with self.subTest(fmt=fmt, log=log, change=label, state=what):
                        got = r.recover(hive, logs)
                        if expect == "old":
                            self.assertEqual(got.state, "clean")
                            self.assertEqual(got.data, OLD_HIVE)
                        else:
                            self.assertSameHive(got.data, final, what)
                            if hive != final:
                                self.assertEqual(got.logs, [log])
                                self.assertEqual(got.state, fmt + " format")

    def test_old_format_pages_of_512_bytes(self):
        final = w.clean_after(OLD_HIVE, SAME_SIZE, T1)
        pages = [p for p in range(0, w.field(final, "size"), r.SECTOR)
                 if OLD_HIVE[BASE + p:BASE + p + r.SECTOR] != final[BASE + p:BASE + p + r.SECTOR]]
        log = w.old_log(final, pages)
        dirty = w.set_base(final[:BASE], seq2=1) + OLD_HIVE[BASE:]
        got = r.recover(dirty, {"LOG1": log})
        self.assertSameHive(got.data, final)
        self.assertEqual(got.pages, len(pages))


def new_format_chain():
    """Three saves of the new format, unreconciled: the hive still has the
    bins of the first state; entries 2 and 3 in .LOG2 (written earlier),
    entry 4 in .LOG1. Returns (dirty hive, logs, the hive after each entry)."""
    states = [OLD_HIVE]
    for change in (set_start(5), set_start(6), add_keys):
        states.append(w.set_base(through_hivex(states[-1], change), seq1=1, seq2=1))
    entries = []
    for k in (1, 2, 3):
        prev, now = states[k - 1], w.set_base(states[k], seq1=1 + k, seq2=1 + k, timestamp=T1)
        states[k] = now
        entries.append(w.log_entry(1 + k, w.field(now, "size"),
                                   w.runs(now, w.changed_pages(prev, now))))
    log2 = w.new_log(states[1], entries[:2], 2)
    log1 = w.new_log(states[3], entries[2:], 4)
    dirty = w.set_base(OLD_HIVE, seq1=4)
    return dirty, {"LOG1": log1, "LOG2": log2}, states, entries


class NewFormat(Case):
    def test_both_logs_in_the_order_their_entries_run(self):
        dirty, logs, states, _ = new_format_chain()
        got = r.recover(dirty, logs)
        self.assertEqual((got.logs, got.entries), (["LOG2", "LOG1"], 3))
        self.assertSameHive(got.data, states[3])
        self.assertEqual(w.field(got.data, "seq1"), 4)

    def test_a_bad_entry_ends_recovery_at_the_one_before(self):
        dirty, logs, states, entries = new_format_chain()
        for what, spoil in (("Hash-1", 600), ("Hash-2", 30), ("bins size", 17)):
            with self.subTest(spoiled=what):
                log2 = bytearray(logs["LOG2"])
                log2[512 + len(entries[0]) + spoil] ^= 0x40  # the second entry
                got = r.recover(dirty, dict(logs, LOG2=bytes(log2)))
                self.assertEqual(got.entries, 1)
                self.assertSameHive(got.data, states[1])
                self.assertIn("stopped at LOG2", got.stopped)

    def test_a_gap_in_the_sequence_ends_recovery(self):
        dirty, logs, states, entries = new_format_chain()
        log1 = w.new_log(states[3], [w.log_entry(5, w.field(states[3], "size"),
                                                 w.runs(states[3], [0]))], 5)
        got = r.recover(dirty, dict(logs, LOG1=log1))
        self.assertEqual((got.entries, got.logs), (2, ["LOG2"]))
        self.assertSameHive(got.data, states[2])
        self.assertIn("sequence 5, 4 expected", got.stopped)

    def test_a_base_block_with_a_wrong_checksum_comes_from_the_latest_log(self):
        dirty, logs, states, entries = new_format_chain()
        # Only .LOG1 (the latest entries) is used: apply it over state 2.
        hive = bytearray(w.set_base(states[2], seq1=4, seq2=3))
        hive[100] ^= 1
        got = r.recover(bytes(hive), logs)
        self.assertEqual(got.logs, ["LOG1"])
        self.assertSameHive(got.data, states[3])

    def test_an_invalid_dirty_bin_is_replaced_by_an_empty_one(self):
        final = w.clean_after(OLD_HIVE, GROWN, T1)
        size_old = w.field(OLD_HIVE, "size")
        broken = bytearray(final)
        broken[BASE + size_old:BASE + size_old + 4] = b"junk"  # the first new bin
        pages = w.changed_pages(OLD_HIVE, final)
        log = w.new_log(final, [w.log_entry(2, w.field(final, "size"),
                                            w.runs(bytes(broken), pages))], 2)
        got = r.recover(w.set_base(final[:BASE], seq2=1) + OLD_HIVE[BASE:], {"LOG1": log})
        self.assertEqual(got.dummy_bins, 1)
        self.assertIsNone(r.bin_fault(bytearray(got.data), size_old, w.field(final, "size")))
        # One empty bin in its place, as long as the bin was; the bins after it stay.
        end = size_old + struct.unpack_from("<I", final, BASE + size_old + 8)[0]
        self.assertEqual(struct.unpack_from("<Ii", got.data, BASE + size_old + 8)[0],
                         end - size_old)
        self.assertEqual(struct.unpack_from("<i", got.data, BASE + size_old + 32)[0],
                         end - size_old - 32)
        self.assertTrue(got.data[BASE + end:] == final[BASE + end:])
        self.assertTrue(got.data[BASE:BASE + size_old] == final[BASE:BASE + size_old])


class OldFormat(Case):
    def setUp(self):
        self.final = w.clean_after(OLD_HIVE, GROWN, T1)
        self.dirty = w.set_base(self.final[:BASE], seq2=1) + OLD_HIVE[BASE:]
        self.log = w.old_log(self.final, w.expand(w.changed_pages(OLD_HIVE, self.final)))

    def test_the_first_applicable_log_is_used(self):
        other = w.set_base(self.log[:512], timestamp=T1 - 5)[:512] + self.log[512:]
        for logs, used in (({"LOG1": self.log, "LOG2": other}, "LOG1"),
                           ({"LOG1": other, "LOG2": self.log}, "LOG2"),
                           ({"LOG1": b"", "LOG2": b"", "LOG": self.log}, "LOG")):
            with self.subTest(used=used):
                got = r.recover(self.dirty, logs)
                self.assertEqual(got.logs, [used])
                self.assertSameHive(got.data, self.final)

    def test_a_base_block_with_a_wrong_checksum_comes_from_the_log(self):
        # The first bin's timestamp stands for the base block's.
        hive = bytearray(self.dirty)
        struct.pack_into("<Q", hive, BASE + 20, T1)
        hive[200] ^= 1
        final = bytearray(self.final)
        struct.pack_into("<Q", final, BASE + 20, T1)
        log = w.old_log(bytes(final), w.expand(w.changed_pages(OLD_HIVE, self.final)))
        got = r.recover(bytes(hive), {"LOG1": log})
        self.assertSameHive(got.data, bytes(final))
        self.assertEqual(w.field(got.data, "timestamp"), T1)


class Refusals(Case):
    """Each check that keeps a log from being applied, on a dirty hive."""

    def test_refused_with_the_reason(self):
        final = w.clean_after(OLD_HIVE, GROWN, T1)
        dirty = w.set_base(final[:BASE], seq2=1) + OLD_HIVE[BASE:]
        pages = w.changed_pages(OLD_HIVE, final)
        old = w.old_log(final, w.expand(pages))
        new = w.new_log(final, [w.log_entry(2, w.field(final, "size"), w.runs(final, pages))], 2)

        def poke(data, at, raw, fix=False):
            out = bytearray(data)
            out[at:at + len(raw)] = raw
            return w.set_base(out[:512])[:512] + bytes(out[512:]) if fix else bytes(out)

        spoilt_bin = bytearray(old)
        first_new = w.expand(pages).index(w.field(OLD_HIVE, "size"))
        start = 512 + (4 + w.field(final, "size") // 4096 + 511) // 512 * 512  # the pages
        spoilt_bin[start + 512 * first_new:start + 512 * first_new + 4] = b"nbin"
        cases = [
            ("no logs", {}, "has no log files"),
            ("empty logs", {"LOG1": b"", "LOG2": b"", "LOG": b""}, "has no log files"),
            ("log signature", {"LOG1": poke(old, 0, b"rexf", fix=True)}, "no regf signature"),
            ("log checksum", {"LOG1": poke(old, 100, b"\1")}, "checksum is wrong"),
            ("log file type", {"LOG1": poke(old, 28, b"\0", fix=True)}, "file type 0"),
            ("log written in part", {"LOG1": poke(old, 8, b"\7", fix=True)},
             "sequence numbers differ"),
            ("another write", {"LOG1": poke(old, 12, b"\1", fix=True)}, "another hive"),
            ("no dirty vector", {"LOG1": poke(old, 512, b"DIRX")}, "no dirty vector"),
            ("log cut short", {"LOG1": old[:-1]}, "cut short"),
            ("dirty bin", {"LOG1": bytes(spoilt_bin)}, "dirty bin at 0x%x is invalid" %
             w.field(OLD_HIVE, "size")),
            ("new: base checksum", {"LOG1": poke(new, 64, b"\1")}, "checksum is wrong"),
            ("new: Hash-1", {"LOG1": poke(new, 512 + 600, b"\1")}, "Hash-1 is wrong"),
            ("new: Hash-2", {"LOG1": poke(new, 512 + 12, b"\9")}, "Hash-2 is wrong"),
            ("new: an older write", {"LOG1": w.new_log(
                final, [w.log_entry(0, w.field(final, "size"), w.runs(final, pages))], 0)},
             "sequence 0, 0 (the log's own, not below the hive's 1) expected"),
            ("new: not its own first", {"LOG1": poke(new, 4, b"\3\0\0\0\3", fix=True)},
             "has sequence 2, 3"),
            ("two formats", {"LOG1": old, "LOG2": new}, "two formats"),
        ]
        for what, logs, words in cases:
            with self.subTest(what):
                self.refused(dirty, logs, words)
        self.refused(b"hbin" + bytes(5000), {}, "not a registry hive")

    def test_a_clean_hive_is_left_as_it_is(self):
        final = w.clean_after(OLD_HIVE, GROWN, T1)
        states = w.logged_save(OLD_HIVE, GROWN, w.NEW, T1)
        logs = states[-1][2]
        got = r.recover(final, logs)
        self.assertEqual((got.state, got.data), ("clean", final))


class CommandLine(Case):
    def test_recovers_beside_and_refuses_writing_nothing(self):
        tool = os.path.join(HERE, "hive_recover.py")
        final = w.clean_after(OLD_HIVE, GROWN, T1)
        states = w.logged_save(OLD_HIVE, GROWN, w.NEW, T1)
        _, dirty, logs, _ = [s for s in states if s[0] == "hive marked dirty"][0]
        with tempfile.TemporaryDirectory() as d:
            hive = os.path.join(d, "SYSTEM")
            open(hive, "wb").write(dirty)
            open(os.path.join(d, "system.log1"), "wb").write(logs["LOG1"])
            out = os.path.join(d, "out")
            run = subprocess.run([sys.executable, tool, hive, "-o", out], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, "SYSTEM: recovered from SYSTEM.LOG1 (new format, "
                             "1 entry, %d pages)\n" % len(w.runs(final, w.changed_pages(
                                 OLD_HIVE, final))))
            self.assertSameHive(open(out, "rb").read(), final)
            self.assertEqual(open(hive, "rb").read(), dirty)  # the input stays
            h = hivex.Hivex(out)
            self.assertTrue(h.node_get_child(h.node_get_child(h.root(), "Services"), "New29"))
            self.assertEqual(hive_check.check(out), [])
            os.remove(out)
            os.remove(os.path.join(d, "system.log1"))
            run = subprocess.run([sys.executable, tool, hive, "-o", out], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("SYSTEM: cannot be recovered: dirty (its sequence numbers differ) "
                          "and it has no log files", run.stderr)
            self.assertFalse(os.path.exists(out))
            run = subprocess.run([sys.executable, tool], capture_output=True, text=True)
            self.assertEqual(run.returncode, 2)


if __name__ == "__main__":
    unittest.main()
