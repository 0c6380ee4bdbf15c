#!/usr/bin/python3
"""Kills the unattended installer, on an offline Windows folder, at each
system call that changes a file, in turn, and judges what is left.

A clean run is traced first (strace) to list its calls that write, sync,
truncate, rename, link or remove files; then, for each of them, the folder
is seeded again and the run is repeated with strace delivering SIGKILL as
the process enters that call (the call does not happen). What is left must
hold a hive (recovered from the logs beside it with hive_recover.py, as
Windows would at boot, when it is dirty, and by our own recovery, --recover,
to the same bins) that python3-hivex opens, whose structure hive_check.py
passes, and whose driver key holds every value as it was before the run or
every value as a whole run leaves it. The hive is given the identity
Windows gives it (on NTFS its security descriptor and attributes, on ext4
a user extended attribute): with logs beside it, every kill and the whole
run keep its inode, links and extended attributes; without, a new file
replaces it with its extended attributes.

    crash_harness.py --install PROG --fixtures DIR --work DIR --place PLACE
                     [--recover PROG] [--logs none,old,new,dirty-old,dirty-new]
                     [--hive FILE] [--max-points N]
    crash_harness.py ... --identity      what a whole run does to the hive's
                                         inode and extended attributes

PLACE: ext4 (a folder in --work), ntfs (an image made by mkntfs, mounted
with ntfs-3g), fat (an image made by mkfs.vfat, mounted by the kernel
where it has vfat, else skipped: Debian's fusefat is not sound; the
Windows NT 4.0 layout, WINNT and a 1.3 hive). --logs: the log files seeded beside the hive, stale ones of its
last logged write as Windows leaves them: none; old (SYSTEM.LOG1 in the old
format, empty SYSTEM.LOG2, as Vista to 8; on fat, SYSTEM.LOG of file type 2
as NT 4.0); new (SYSTEM.LOG1 with one entry of the new format, empty
SYSTEM.LOG2, as 8.1 and later).

Exit 0 when every kill point passes, 1 on a fault, 77 when the place
cannot be had here (the reason on standard output) -- but 1 for that too
when KRAND_CI is set, as .ci/run sets it: CI must run every place.
"""
import argparse
import lzma
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

import hivex

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "platform", "registry")
sys.path.insert(0, TOOLS)
import hive_check  # noqa: E402
import hive_log_writer as logw  # noqa: E402
import hive_recover  # noqa: E402
import make_fixtures  # noqa: E402

SKIP = 77
# The calls that change files or make them durable.
CALLS = ["write", "pwrite64", "writev", "pwritev", "pwritev2", "fsync", "fdatasync",
         "sync_file_range", "ftruncate", "truncate", "fallocate", "copy_file_range",
         "sendfile", "rename", "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat",
         "msync", "sync", "syncfs"]
NTFS_XATTRS = ("system.ntfs_acl", "system.ntfs_attrib")


class Unavailable(Exception):
    """The place cannot be had on this machine; str() says why. ci_may_skip:
    what CI cannot have either (a kernel without FAT), so CI skips too."""

    def __init__(self, reason, ci_may_skip=False):
        super().__init__(reason)
        self.ci_may_skip = ci_may_skip


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def tool(name):
    """The program's path, the system folders searched too (mkntfs and
    mkfs.vfat live in /sbin, which a user's PATH may not name)."""
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


# -- Places ----------------------------------------------------------------

class Place:
    """A folder on the file system under test; mounted ones are unmounted
    by close()."""

    def __init__(self, kind, work):
        self.kind, self.work, self.mounted, self.note = kind, work, None, ""
        if kind == "ext4":
            self.root = os.path.join(work, "ext4")
            os.makedirs(self.root, exist_ok=True)
            self.note = "a folder of the build tree (%s)" % fs_type(self.root)
        elif kind == "ntfs":
            self.root = self.mount_image("ntfs", ["mkntfs", "-F", "-f", "-q", "-L", "krand"],
                                         [["ntfs-3g", "-o", "streams_interface=xattr"]])
        elif kind == "fat":
            # Debian's FUSE FAT (fusefat 0.1a) is not used: it ignores O_TRUNC
            # (writing "x" over "abcdef" reads back "xbcdef").
            if not kernel_has("vfat"):
                # Not CI's to fix: a FAT image needs a kernel that has FAT.
                raise Unavailable("the kernel has no vfat (not in /proc/filesystems), so a "
                                  "FAT image cannot be loop mounted here (and Debian's fusefat "
                                  "is not sound: it ignores O_TRUNC)", ci_may_skip=True)
            self.root = self.mount_image("fat", ["mkfs.vfat", "-F", "16", "-n", "KRAND"],
                                         [["mount", "-t", "vfat", "-o", "loop"]])
        else:
            raise ValueError(kind)

    def mount_image(self, kind, mkfs, mounters):
        if not os.path.exists("/dev/fuse") and kind == "ntfs":
            raise Unavailable("no /dev/fuse: FUSE is missing here, so ntfs-3g cannot mount")
        if tool(mkfs[0]) is None:
            raise Unavailable("%s is not installed (scripts/install-deps.sh installs it)" %
                              mkfs[0])
        image = os.path.join(self.work, kind + ".img")
        point = os.path.join(self.work, kind)
        self.unmount_stale(point)
        os.makedirs(point, exist_ok=True)
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        made = run([tool(mkfs[0])] + mkfs[1:] + [image])
        if made.returncode != 0:
            raise Unavailable("%s failed: %s" % (mkfs[0], made.stdout.strip()))
        reasons = []
        for m in mounters:
            if tool(m[0]) is None:
                reasons.append("%s is not installed" % m[0])
                continue
            if m[0] != "mount" and not os.path.exists("/dev/fuse"):
                reasons.append("no /dev/fuse for %s" % m[0])
                continue
            done = run([tool(m[0])] + m[1:] + [image, point])
            if done.returncode == 0 and os.path.ismount(point):
                self.mounted = point
                self.note = "%s image mounted with %s" % (kind.upper(), " ".join(m))
                return point
            reasons.append("%s: %s" % (" ".join(m), done.stdout.strip() or "failed"))
        raise Unavailable("cannot mount a %s image: %s" % (kind.upper(), "; ".join(reasons)))

    @staticmethod
    def unmount_stale(point):
        if os.path.ismount(point):
            if tool("fusermount"):
                run([tool("fusermount"), "-u", point])
            if os.path.ismount(point):
                run(["umount", point])

    def close(self):
        if self.mounted:
            self.unmount_stale(self.mounted)
            if not os.path.ismount(self.mounted):
                os.remove(os.path.join(self.work, self.kind + ".img"))


def fs_type(path):
    done = run(["findmnt", "-n", "-o", "FSTYPE", "-T", path])
    return done.stdout.strip() if done.returncode == 0 else "unknown"


def kernel_has(fs):
    with open("/proc/filesystems") as f:
        return any(line.split()[-1] == fs for line in f if line.strip())


# -- The Windows folder ----------------------------------------------------

def read(path):
    with open(path, "rb") as f:
        return f.read()


def stale_logs(hive, kind, nt4):
    """The logs a clean hive's last logged write left, as Windows leaves
    them: they hold that write's first page, already in the hive."""
    if kind == "none" or kind.startswith("dirty-"):
        return {}
    if kind == "old":
        if nt4:
            return {"LOG": logw.old_log(hive, logw.expand([0]), file_type=2)}
        return {"LOG1": logw.old_log(hive, logw.expand([0])), "LOG2": b""}
    seq = logw.field(hive, "seq1")
    entry = logw.log_entry(seq, logw.field(hive, "size"), logw.runs(hive, [0]))
    return {"LOG1": logw.new_log(hive, [entry], seq), "LOG2": b""}


def dirty_files(raw, fmt):
    """SYSTEM left dirty by the driver's installation, which only its logs
    hold (make_fixtures.py's logged_change on RAW, a hive without it)."""
    with tempfile.TemporaryDirectory() as d:
        folder = os.path.join(d, "logged")
        make_fixtures.logged_change(fmt, raw, folder)
        return {name: read(os.path.join(folder, name)) for name in os.listdir(folder)}


class Setup:
    """The offline installation at a place: Windows/System32/config/SYSTEM
    (WINNT on fat) with its logs, and the kit's data file."""

    def __init__(self, place, hives, logs, dat):
        nt4 = place.kind == "fat"
        self.kind = place.kind
        self.logs = logs
        self.windows = os.path.join(place.root, "WINNT" if nt4 else "Windows")
        self.config = os.path.join(self.windows, "System32", "config")
        self.hive = os.path.join(self.config, "SYSTEM")
        hive, raw = hives
        if logs.startswith("dirty-"):
            self.seed = dirty_files(raw, logs[len("dirty-"):])
        else:
            self.seed = {"SYSTEM": hive}
            for suffix, data in stale_logs(hive, logs, nt4).items():
                self.seed["SYSTEM." + suffix] = data
        self.dat = dat
        self.before = {}

    def reset(self):
        if os.path.isdir(self.config):
            for name in os.listdir(self.config):
                os.remove(os.path.join(self.config, name))
        os.makedirs(self.config, exist_ok=True)
        for name, data in self.seed.items():
            with open(os.path.join(self.config, name), "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
        with open(os.path.join(self.windows, "System32", "RIDURIDE.DAT"), "wb") as f:
            f.write(self.dat)
        mark_as_windows_does(self.hive, self.kind)
        self.before = identity(self.hive)

    def identity_fault(self):
        """What of the hive's identity a run or a kill lost: with logs
        beside it, nothing; without, only its inode and links may change
        (a new file replaced it). Empty when nothing was lost."""
        if self.kind == "fat" or not os.path.isfile(self.hive):
            return ""
        after = identity(self.hive)
        lost = identity_changes(self.before, after)
        if self.logs == "none":
            lost = [line for line in lost if not line.startswith(("inode", "links"))]
        return "; ".join(lost)

    def left_over(self):
        return sorted(n for n in os.listdir(self.config) if n not in self.seed)


def driver_key(h):
    """The driver key of the selected control set, its values as bytes."""
    select = h.node_get_child(h.root(), "Select")
    current = struct.unpack("<I", h.value_value(h.node_get_value(select, "Current"))[1])[0]
    node = h.node_get_child(h.root(), "ControlSet%03d" % current)
    for part in ("Services", "krand", "Device0"):
        node = h.node_get_child(node, part) if node else None
    if not node:
        return None
    return sorted((h.value_key(v).lower(), h.value_value(v)) for v in h.node_values(node))


def bins_of(image):
    return image[4096:4096 + struct.unpack_from("<I", image, 40)[0]]


def judge(setup, scratch, structure=True, recover=None):
    """(state, note): state "old", "new" or a fault; the hive recovered into
    scratch first when it is dirty, by hive_recover.py and (RECOVER) by our
    own recovery, which must give the same bins."""
    if not os.path.isfile(setup.hive):
        return "fault: no SYSTEM hive left", ""
    data = read(setup.hive)
    try:
        got = hive_recover.recover(data, hive_recover.logs_beside(setup.hive))
    except hive_recover.Refused as e:
        return "fault: cannot be recovered: %s" % e, ""
    if recover:
        ours = scratch + ".ours"
        done = run([recover, setup.hive, ours])
        if done.returncode != 0:
            return "fault: our recovery refuses it: %s" % done.stdout.strip(), ""
        if bins_of(read(ours)) != bins_of(got.data):
            return "fault: our recovery and hive_recover.py give different bins", ""
    path = setup.hive
    note = ""
    if got.state != "clean":
        path = scratch
        with open(path, "wb") as f:
            f.write(got.data)
        note = got.summary("SYSTEM")
    try:
        key = driver_key(hivex.Hivex(path))
    except RuntimeError as e:
        return "fault: python3-hivex cannot open it: %s" % e, note
    if structure:
        faults = hive_check.check(path)
        if faults:
            return "fault: structure: %s" % "; ".join(faults[:3]), note
    return key, note


# -- Kill points -----------------------------------------------------------

def traced_calls(argv, env, out):
    """The calls of a clean run that change files: [(name, nth of that name
    in its process, the line strace wrote)]."""
    subprocess.run(["strace", "-f", "-qq", "-y", "-o", out, "-e", "trace=" + ",".join(CALLS)] +
                   argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    calls, seen = [], {}
    for line in read(out).decode(errors="replace").splitlines():
        pid, rest = (line.split(None, 1) + [""])[:2]
        name = rest.split("(", 1)[0]
        if name not in CALLS:
            continue
        seen[(pid, name)] = seen.get((pid, name), 0) + 1
        calls.append((name, seen[(pid, name)], rest[:110]))
    return calls


def choose(calls, config, limit):
    """Every call when they are few; else every call on the hive's folder
    (the save's own steps), one of each other kind and an even sample of
    the rest."""
    if len(calls) <= limit:
        return calls
    keep = [c for c in calls if config in c[2] or c[0].startswith(("rename", "unlink", "link"))]
    kinds = {c[0] for c in keep}
    for c in calls:
        if c[0] not in kinds:
            keep.append(c)
            kinds.add(c[0])
    rest = [c for c in calls if c not in keep]
    room = max(0, limit - len(keep))
    if rest and room:
        keep += rest[::max(1, len(rest) // room)][:room]
    return [c for c in calls if c in keep]


def killed_at(argv, env, name, nth):
    done = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=" + name,
                           "-e", "inject=%s:signal=KILL:when=%d" % (name, nth)] + argv,
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode


# -- Inode and extended attributes -----------------------------------------

def identity(path):
    """What a save in place keeps and a new file loses: the inode, the
    number of links and every extended attribute, ntfs-3g's
    system.ntfs_acl (the security descriptor) and system.ntfs_attrib (the
    DOS attributes) among them (ntfs-3g does not list those two)."""
    st = os.stat(path)
    out = {"inode": st.st_ino, "links": st.st_nlink}
    names = set(NTFS_XATTRS)
    try:
        names |= set(os.listxattr(path))
    except OSError:
        pass
    for name in sorted(names):
        try:
            out["xattr " + name] = os.getxattr(path, name).hex()
        except OSError:
            pass
    return out


def identity_changes(before, after):
    """One line per field that differs."""
    return ["%s: %s -> %s" % (k, before.get(k, "(none)"), after.get(k, "(none)"))
            for k in sorted(set(before) | set(after)) if before.get(k) != after.get(k)]


def windows_security_descriptor():
    """A self-relative descriptor as Windows gives its SYSTEM hive: owner
    Administrators, group SYSTEM, full control for SYSTEM and Administrators
    alone."""
    def sid(*sub):
        return struct.pack("<BB6s", 1, len(sub), b"\0\0\0\0\0\x05") + b"".join(
            struct.pack("<I", s) for s in sub)

    admins, system = sid(32, 544), sid(18)
    aces = b"".join(struct.pack("<BBHI", 0, 0, 8 + len(w), 0x1F01FF) + w for w in (system, admins))
    dacl = struct.pack("<BBHHH", 2, 0, 8 + len(aces), 2, 0) + aces
    return struct.pack("<BBHIIII", 1, 0, 0x8004, 20, 20 + len(admins), 0,
                       20 + len(admins) + len(system)) + admins + system + dacl


def mark_as_windows_does(path, kind):
    """The hive's security descriptor and attributes as Windows leaves them
    (hidden, system, archive) on NTFS; a user attribute elsewhere."""
    if kind == "ntfs":
        os.setxattr(path, "system.ntfs_acl", windows_security_descriptor())
        os.setxattr(path, "system.ntfs_attrib", struct.pack("<I", 0x26))
    elif kind == "ext4":
        os.setxattr(path, "user.krand.mark", b"kept?")


# -- Main ------------------------------------------------------------------

def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--install", required=True)
    ap.add_argument("--fixtures", required=True, help="the test hives (make_fixtures.py)")
    ap.add_argument("--work", required=True, help="a scratch folder (wiped)")
    ap.add_argument("--place", required=True, choices=("ext4", "ntfs", "fat"))
    ap.add_argument("--logs", default="none", help="none, old, new, comma-separated")
    ap.add_argument("--hive", help="the hive to seed (default: the fixtures' SYSTEM)")
    ap.add_argument("--recover", help="our own recovery (crash_recover), set beside hive_recover.py")
    ap.add_argument("--max-points", type=int, default=60)
    ap.add_argument("--identity", action="store_true")
    args = ap.parse_args(argv[1:])
    ci = bool(os.environ.get("KRAND_CI"))
    if tool("strace") is None and not args.identity:
        return unavailable("strace is not installed (scripts/install-deps.sh installs it)", ci)
    os.makedirs(args.work, exist_ok=True)
    try:
        place = Place(args.place, args.work)
    except Unavailable as e:
        return unavailable("%s: %s" % (args.place, e), ci and not e.ci_may_skip)
    try:
        hive = seed_hive(args)
        return crash(args, place, hive) if not args.identity else show_identity(args, place, hive)
    except Unavailable as e:
        return unavailable(str(e), ci and not e.ci_may_skip)
    finally:
        place.close()


def unavailable(reason, ci):
    if ci:
        print("FAIL (KRAND_CI is set, so CI must run this place): %s" % reason)
        return 1
    print("SKIPPED: %s" % reason)
    return SKIP


def seed_hive(args):
    """The hives to seed: (with the driver's service key, without it). The
    fixtures' SYSTEM and SYSTEM-nodriver-1.5 (python3-hivex adds keys to
    it in lh lists, which a 1.3 hive does not have), or --hive (xz-compressed when it
    ends in .xz) as it is and with the driver's service key added, as the
    driver's own installation would, where it has none."""
    if not args.hive:
        return (read(os.path.join(args.fixtures, "SYSTEM")),
                read(os.path.join(args.fixtures, "SYSTEM-nodriver-1.5")))
    if not os.path.exists(args.hive):
        raise Unavailable("%s is not on this machine" % args.hive, ci_may_skip=True)
    data = read(args.hive)
    if args.hive.endswith(".xz"):
        data = lzma.decompress(data)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "SYSTEM")
        with open(path, "wb") as f:
            f.write(data)
        if driver_key(hivex.Hivex(path)) is None:
            add = os.path.join(HERE, "..", "hive", "add_driver_key.py")
            subprocess.run(["/usr/bin/python3", add, path], check=True)
        return read(path), data


def setup_for(args, place, logs, hive):
    dat = read(os.path.join(HERE, "..", "..", "sample", "unattended", "system32",
                            "RIDURIDE.DAT"))
    setup = Setup(place, hive, logs, dat)
    env = {k: v for k, v in os.environ.items()
           if k not in ("W32_REGISTRY", "W32_SYSTEM_DIR", "W32_WINDOWS_DIR")}
    env["W32_WINDOWS_DIR"] = setup.windows
    # LeakSanitizer stops the world with ptrace, which strace holds already.
    env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "")
    return setup, env


def crash(args, place, hive):
    failed = 0
    print("place: %s" % place.note)
    scratch = os.path.join(args.work, "recovered")
    for logs in args.logs.split(","):
        setup, env = setup_for(args, place, logs, hive)
        argv = [os.path.abspath(args.install)]
        setup.reset()
        structure = len(hive[0]) <= 2 << 20  # a real hive takes seconds to walk
        before, _ = judge(setup, scratch, structure, args.recover)
        calls = traced_calls(argv, env, os.path.join(args.work, "trace"))
        after, _ = judge(setup, scratch, structure, args.recover)
        if before == after or isinstance(after, str):
            print("FAIL: logs %s: a whole run does not change the driver key (%s)" % (logs, after))
            failed += 1
            continue
        lost = setup.identity_fault()
        if lost:
            print("FAIL: logs %s: a whole run loses the hive's identity: %s" % (logs, lost))
            failed += 1
        if not calls:
            print("FAIL: logs %s: no call that changes a file in the trace of a whole run" % logs)
            failed += 1
            continue
        points = choose(calls, setup.config, args.max_points)
        kinds = sorted({c[0] for c in calls})
        print("logs %s: %d calls that change files (%s), killed at %d" %
              (logs, len(calls), ", ".join(kinds), len(points)))
        states = {}
        for name, nth, line in points:
            setup.reset()
            rc = killed_at(argv, env, name, nth)
            key, note = judge(setup, scratch, structure, args.recover)
            state = "old" if key == before else "new" if key == after else (
                key if isinstance(key, str) else "fault: neither the old values nor the new")
            lost = setup.identity_fault()
            if lost and not state.startswith("fault"):
                state = "fault: the hive's identity is lost: %s" % lost
            if rc != -signal.SIGKILL:
                state += " (not killed: exit %d)" % rc
            left = setup.left_over()
            print("  %-18s %-62s -> %s%s%s" % ("%s #%d" % (name, nth), line[:62], state,
                                                "; " + note if note else "",
                                                "; left " + " ".join(left) if left else ""))
            if state.startswith("fault") or rc != -signal.SIGKILL:
                print("FAIL: killed at %s #%d: %s" % (name, nth, state))
                failed += 1
            states[state] = states.get(state, 0) + 1
        print("logs %s: %s" % (logs, ", ".join("%s %d" % kv for kv in sorted(states.items()))))
    print("%d faults" % failed if failed else "every kill point passed")
    return 1 if failed else 0


def show_identity(args, place, hive):
    """Not a test: shows what a whole run does to the hive's identity."""
    setup, env = setup_for(args, place, args.logs.split(",")[0], hive)
    setup.reset()
    before = identity(setup.hive)
    done = subprocess.run([os.path.abspath(args.install)], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    after = identity(setup.hive)
    print("place: %s; run exit %d: %s" % (place.note, done.returncode, done.stderr.strip()))
    for k in sorted(before):
        print("  before %s: %s" % (k, before[k]))
    changes = identity_changes(before, after)
    print("changed by the run:" if changes else "nothing changed")
    for line in changes:
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
