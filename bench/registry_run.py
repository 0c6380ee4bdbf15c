#!/usr/bin/env python3
"""Whole unattended installer runs against registry files of a real
machine's size, timed against `wc -l` over the same file, and the run on the
sample setup against the start of a trivial C++ program. Run by hand from an
optimised build:

    cmake --preset release && cmake --build --preset release
    bench/registry_run.py [--build build/release] [--keys 50000,100000,...]
    bench/registry_run.py --hive HIVE [--install PROGRAM] [--place ext4|ntfs]
                          [--logs none|old|new]

With --hive: runs on an offline installation whose SYSTEM hive is a copy of
HIVE (e.g. the real Windows 7 hive, `xz -dc win7-SYSTEM.xz`), the driver's
service key added first with the default-mode values, as the driver's own
installation would. Each run is timed against the floor of any all-or-none
save of the whole file: copy the hive to a scratch name, fsync it, rename it
over, fsync the folder. Both start from the same fresh copy and are timed
in turn, pair after pair; the medians are printed, and the bytes one run
writes into files (counted with strace in a run of its own: write, pwrite,
copy_file_range and the like, standard output and error left out) against
the floor's (the hive's size). --place ntfs puts the Windows folder on an
NTFS image mounted with ntfs-3g (as root; the hive copies stay on the
scratch folder's file system). --logs seeds the hive's transaction logs
beside it as an installation has them, stale ones of its last write (old:
SYSTEM.LOG1 in the old format and an empty SYSTEM.LOG2, as Vista to 8;
new: SYSTEM.LOG1 with one entry of the new format, as 8.1 on; none: no
log files), so that a run saves as it saves there: in place after its log,
or, without logs, through a new file; the run also says whether the hive
kept its inode.

Prints a Markdown table. Each figure is the median of several runs, each
on a fresh copy of the file in a scratch folder (the default temporary
folder: set TMPDIR to measure another file system).
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "platform", "registry"))
import hive_log_writer as logw  # noqa: E402


def stale_logs(hive, kind):
    """The logs a clean hive's last logged write left, as Windows leaves
    them (the crash harness's): {suffix: bytes}."""
    data = open(hive, "rb").read()
    if kind == "old":
        return {"LOG1": logw.old_log(data, logw.expand([0])), "LOG2": b""}
    if kind == "new":
        seq = logw.field(data, "seq1")
        entry = logw.log_entry(seq, logw.field(data, "size"), logw.runs(data, [0]))
        return {"LOG1": logw.new_log(data, [entry], seq), "LOG2": b""}
    return {}


def fresh_copy(src, dst):
    """Copies src to dst and flushes it to disk, so that a run does not pay
    for writing out the copy along with its own save (a journal commit
    flushes every dirty file of the transaction)."""
    shutil.copyfile(src, dst)
    with open(dst, "rb") as f:
        os.fsync(f.fileno())
    os.sync()


def timed(argv, env=None, prepare=None, runs=7):
    times = []
    for _ in range(runs):
        if prepare:
            prepare()
        start = time.perf_counter()
        done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if done.returncode not in (0, 1):
            raise SystemExit(f"{argv[0]} failed ({done.returncode}): {done.stderr.decode()}")
    return statistics.median(times)


HIVE_KEY = r"ControlSet001\Services\krand\Device0"


def add_driver_key(hive):
    """The driver's service key with the default-mode values, written with
    python3-hivex (Debian's own python) as the driver's installation would."""
    script = (
        "import hivex, struct, sys\n"
        "h = hivex.Hivex(sys.argv[1], write=True)\n"
        "n = h.root()\n"
        "for p in sys.argv[2].split('\\\\'):\n"
        "    c = h.node_get_child(n, p)\n"
        "    n = c if c else h.node_add_child(n, p)\n"
        "h.node_set_values(n, [{'key': k, 't': 4, 'value': struct.pack('<I', v)} for k, v in\n"
        "    (('DefaultSettings.XResolution', 800), ('DefaultSettings.YResolution', 600),\n"
        "     ('DefaultSettings.VRefresh', 60))])\n"
        "h.commit(None)\n")
    subprocess.run(["/usr/bin/python3", "-c", script, hive, HIVE_KEY], check=True)


def floor(src, hive):
    """What any all-or-none save of the whole file costs: wall time and CPU
    time."""
    cpu = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    scratch = hive + ".~floor"
    shutil.copyfile(src, scratch)
    fd = os.open(scratch, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    os.rename(scratch, hive)
    fd = os.open(os.path.dirname(hive), os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    took = time.perf_counter() - start
    now = resource.getrusage(resource.RUSAGE_SELF)
    return took, (now.ru_utime - cpu.ru_utime) + (now.ru_stime - cpu.ru_stime)


WRITE_CALLS = ("write", "pwrite64", "writev", "pwritev", "pwritev2", "copy_file_range", "sendfile")


def bytes_written(argv, env, trace):
    """Bytes one run writes into files, from strace's record of its calls
    (-y names each descriptor's file; pipes and devices are left out)."""
    subprocess.run(["strace", "-f", "-qq", "-y", "-o", trace,
                    "-e", "trace=" + ",".join(WRITE_CALLS), *argv], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = 0
    with open(trace, errors="replace") as f:
        for line in f:
            call = line.split(None, 1)[-1]
            name, _, rest = call.partition("(")
            fds = re.findall(r"\d+<([^>]*)>", rest)
            # The descriptor written: copy_file_range's second, the others' first.
            which = 1 if name == "copy_file_range" else 0
            if name not in WRITE_CALLS or " = " not in rest or len(fds) <= which:
                continue
            if fds[which].startswith(("/dev/", "pipe:", "socket:")):
                continue
            done = rest.rsplit(" = ", 1)[1].split()[0]
            total += int(done) if done.isdigit() else 0
    return total


def ntfs_mount(scratch):
    """An NTFS image in scratch, mounted with ntfs-3g: (mount point, image)."""
    image = os.path.join(scratch, "ntfs.img")
    point = os.path.join(scratch, "ntfs")
    os.makedirs(point)
    with open(image, "wb") as f:
        f.truncate(128 << 20)
    subprocess.run(["mkntfs", "-F", "-f", "-q", image], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["ntfs-3g", image, point], check=True)
    return point


def bench_hive(args):
    install = args.install or os.path.join(args.build, "unattended", "install")
    scratch = tempfile.mkdtemp(prefix="krand_hive_bench.")
    mounted = None
    try:
        top = scratch
        if args.place == "ntfs":
            top = mounted = ntfs_mount(scratch)
        windows = os.path.join(top, "Windows")
        config = os.path.join(windows, "System32", "config")
        os.makedirs(config)
        shutil.copy(os.path.join(ROOT, "sample", "unattended", "system32", "RIDURIDE.DAT"),
                    os.path.join(windows, "System32"))
        hive = os.path.join(config, "SYSTEM")
        fresh = os.path.join(scratch, "fresh")   # the driver key, none of our values
        shutil.copyfile(args.hive, fresh)
        add_driver_key(fresh)
        env = dict(os.environ, W32_WINDOWS_DIR=windows)
        env.pop("W32_REGISTRY", None)
        env.pop("W32_SYSTEM_DIR", None)

        def seed(start_from):
            """The hive from START_FROM and its logs, flushed to disk."""
            fresh_copy(start_from, hive)
            for suffix, data in stale_logs(start_from, args.logs).items():
                with open(hive + "." + suffix, "wb") as f:
                    f.write(data)
                    os.fsync(f.fileno())

        def one_run():
            """Wall time and CPU time (with the process's children)."""
            start = time.perf_counter()
            child = subprocess.Popen([install], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            took = time.perf_counter() - start
            child.returncode = os.waitstatus_to_exitcode(status)
            if child.returncode != 1:
                raise SystemExit(f"{install} failed ({child.returncode})")
            return took, usage.ru_utime + usage.ru_stime

        configured = os.path.join(scratch, "configured")  # our values there already
        seed(fresh)
        one_run()
        shutil.copyfile(hive, configured)
        changed = os.path.join(scratch, "changed")  # another memory size there
        seed(fresh)
        dat = os.path.join(windows, "System32", "RIDURIDE.DAT")
        text = open(dat, "rb").read()
        open(dat, "wb").write(text.replace(b"\nMemSize=2", b"\nMemSize=4"))
        one_run()
        open(dat, "wb").write(text)
        shutil.copyfile(hive, changed)

        where = "NTFS image, ntfs-3g" if mounted else "files on " + fs_type(scratch)
        print(f"| run on a {os.path.getsize(fresh) / 1e6:.1f} MB hive ({where}, logs "
              f"{args.logs}) | one run | floor | ratio | CPU: run | CPU: floor | written: run | "
              "written: floor | file grew by | inode kept |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for what, start_from in (("adds the driver's values", fresh),
                                 ("changes the memory size", changed),
                                 ("changes nothing", configured)):
            runs, floors, grew, kept = [], [], 0, True
            for _ in range(args.runs):
                seed(start_from)
                inode = os.stat(hive).st_ino
                runs.append(one_run())
                grew = os.path.getsize(hive) - os.path.getsize(start_from)
                kept = kept and os.stat(hive).st_ino == inode
                fresh_copy(start_from, hive)
                floors.append(floor(hive, hive))
            seed(start_from)
            written = bytes_written([install], env, os.path.join(scratch, "trace"))
            run = statistics.median(r[0] for r in runs)
            low = statistics.median(f[0] for f in floors)
            run_cpu = statistics.median(r[1] for r in runs)
            low_cpu = statistics.median(f[1] for f in floors)
            print(f"| {what} | {run * 1000:.1f} ms | {low * 1000:.1f} ms | {run / low:.2f}x | "
                  f"{run_cpu * 1000:.1f} ms | {low_cpu * 1000:.1f} ms | {written:,} bytes | "
                  f"{os.path.getsize(start_from):,} bytes | {grew} bytes | "
                  f"{'yes' if kept else 'no'} |", flush=True)
    finally:
        if mounted:
            subprocess.run(["fusermount", "-u", mounted])
        shutil.rmtree(scratch, ignore_errors=True)


def fs_type(path):
    done = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], capture_output=True,
                          text=True)
    return done.stdout.strip() or "an unknown file system"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--keys", default="50000,100000,200000,400000")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--hive", help="a SYSTEM hive: time runs on it instead")
    ap.add_argument("--install", help="the unattended installer (default: in --build)")
    ap.add_argument("--place", choices=("ext4", "ntfs"), default="ext4",
                    help="with --hive: the Windows folder in TMPDIR, or on an NTFS image")
    ap.add_argument("--logs", choices=("none", "old", "new"), default="none",
                    help="with --hive: the hive's transaction logs beside it")
    args = ap.parse_args()
    if args.hive:
        bench_hive(args)
        return
    install = os.path.join(args.build, "unattended", "install")
    generate = os.path.join(args.build, "bench", "regfile_bench")
    for prog in (install, generate):
        if not os.access(prog, os.X_OK):
            raise SystemExit(f"missing {prog}: build the release preset first")

    scratch = tempfile.mkdtemp(prefix="krand_bench.")
    try:
        system32 = os.path.join(scratch, "system32")
        shutil.copytree(os.path.join(ROOT, "sample", "unattended", "system32"), system32)
        reg = os.path.join(scratch, "registry.reg")
        env = dict(os.environ, W32_SYSTEM_DIR=system32, W32_REGISTRY=reg)

        sample = os.path.join(ROOT, "sample", "unattended", "registry.reg")
        # The floor of a run's start: a trivial C++ program, built here by
        # the same compiler with its default flags (libstdc++ shared).
        trivial_cpp = os.path.join(scratch, "trivial")
        with open(trivial_cpp + ".cpp", "w") as f:
            f.write('#include <iostream>\nint main() {\n  std::cout << "";\n}\n')
        subprocess.run(["c++", "-O2", trivial_cpp + ".cpp", "-o", trivial_cpp], check=True)
        runs, trivials, trues = [], [], []
        for _ in range(args.runs * 3):  # in turn, as above
            runs.append(timed([install], env, lambda: fresh_copy(sample, reg), runs=1))
            trivials.append(timed([trivial_cpp], runs=1))
            trues.append(timed(["/bin/true"], runs=1))
        run, trivial, true = (statistics.median(x) for x in (runs, trivials, trues))
        print("| setup | one unattended run | trivial C++ program | ratio | `/bin/true` |")
        print("|---|---|---|---|---|")
        print(f"| sample | {run * 1000:.1f} ms | {trivial * 1000:.1f} ms | {run / trivial:.2f}x "
              f"| {true * 1000:.1f} ms |")
        print()

        print("| keys | file size | one unattended run | `wc -l` | ratio |")
        print("|---|---|---|---|---|")
        for n in (int(k) for k in args.keys.split(",")):
            master = os.path.join(scratch, f"master-{n}.reg")
            subprocess.run([generate, "--generate", str(n), master], check=True)
            size = os.path.getsize(master)
            # In turn, run and wc -l, each on a fresh copy flushed to disk:
            # a drift of the machine's speed moves both alike.
            runs, wcs = [], []
            for _ in range(args.runs):
                runs.append(timed([install], env, lambda: fresh_copy(master, reg), runs=1))
                wcs.append(timed(["wc", "-l", reg], prepare=lambda: fresh_copy(master, reg),
                                 runs=1))
            run, wc = statistics.median(runs), statistics.median(wcs)
            ratios = sorted(r / w for r, w in zip(runs, wcs))
            print(f"| {n:,} | {size / 1e6:.1f} MB | {run * 1000:.0f} ms | {wc * 1000:.1f} ms "
                  f"| {run / wc:.1f}x ({ratios[0]:.1f}x to {ratios[-1]:.1f}x) |", flush=True)
            os.remove(master)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
