#!/usr/bin/env python3
"""Whole unattended installer runs against registry files of a real
machine's size, timed against `wc -l` over the same file, and the run on the
sample setup against the start of a trivial program. Run by hand from an
optimised build:

    cmake --preset release && cmake --build --preset release
    bench/registry_run.py [--build build/release] [--keys 50000,100000,...]

Prints a Markdown table. Each figure is the median of several runs, each
on a fresh copy of the file in a scratch folder (the default temporary
folder: set TMPDIR to measure another file system).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--keys", default="50000,100000,200000,400000")
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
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
        trivial = timed(["/bin/true"], runs=args.runs * 3)
        run = timed([install], env, lambda: fresh_copy(sample, reg), runs=args.runs * 3)
        print("| setup | one unattended run | `/bin/true` | ratio |")
        print("|---|---|---|---|")
        print(f"| sample | {run * 1000:.1f} ms | {trivial * 1000:.1f} ms | {run / trivial:.1f}x |")
        print()

        print("| keys | file size | one unattended run | `wc -l` | ratio |")
        print("|---|---|---|---|---|")
        for n in (int(k) for k in args.keys.split(",")):
            master = os.path.join(scratch, f"master-{n}.reg")
            subprocess.run([generate, "--generate", str(n), master], check=True)
            size = os.path.getsize(master)
            fresh_copy(master, reg)
            wc = timed(["wc", "-l", reg], runs=args.runs)
            run = timed([install], env, lambda: fresh_copy(master, reg), runs=args.runs)
            print(f"| {n:,} | {size / 1e6:.1f} MB | {run * 1000:.0f} ms | {wc * 1000:.1f} ms "
                  f"| {run / wc:.0f}x |", flush=True)
            os.remove(master)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
