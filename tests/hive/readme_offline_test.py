#!/usr/bin/python3
"""Runs the offline guide's script as written (its first line pointed at
a test installation) on Windows folders spelled as volumes spell them.

    readme_offline_test.py GUIDE BUILD_DIR FIXTURES

GUIDE is docs/offline.md.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def script_of(readme):
    text = open(readme, encoding="utf-8").read()
    section = text[:text.index("\n## ")]
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    script = [b for b in blocks if b.startswith("win=")]
    if len(script) != 1:
        raise SystemExit(readme + ": no single sh block starting with win= before its first section")
    return script[0]


def trial_of(readme):
    """The script of the section "A trial from nothing": the sh block that
    starts with hive=."""
    text = open(readme, encoding="utf-8").read()
    section = text[text.index("\n## A trial from nothing\n"):]
    section = section[:section.index("\n## ", 1)]
    blocks = [b for b in re.findall(r"```sh\n(.*?)```", section, re.S) if b.startswith("hive=")]
    if len(blocks) != 1:
        raise SystemExit(readme + ": no single sh block starting with hive= in its trial section")
    return blocks[0]


def run_trial(script, hive, build, work):
    """The trial script from the repository's folder (its sample kit file
    and a build/dev linked to BUILD), its scratch folder made in WORK."""
    repo = os.path.join(work, "repo")
    os.makedirs(os.path.join(repo, "build"), exist_ok=True)
    os.symlink(os.path.abspath(build), os.path.join(repo, "build", "dev"))
    os.symlink(os.path.join(ROOT, "sample"), os.path.join(repo, "sample"))
    text = re.sub(r"^hive=.*$", "hive=" + hive, script, count=1, flags=re.M)
    env = {k: v for k, v in os.environ.items() if not k.startswith("W32_")}
    env["TMPDIR"] = work
    return subprocess.run(["bash", "-c", text], cwd=repo, env=env, capture_output=True,
                          text=True, timeout=120)


def run(script, windows, build, work):
    os.makedirs(os.path.join(work, "build"), exist_ok=True)
    link = os.path.join(work, "build", "dev")
    if not os.path.islink(link):
        os.symlink(os.path.abspath(build), link)
    text = re.sub(r"^win=.*$", "win=" + windows, script, count=1, flags=re.M)
    env = {k: v for k, v in os.environ.items() if not k.startswith("W32_")}
    return subprocess.run(["bash", "-c", text], cwd=work, env=env, capture_output=True,
                          text=True, timeout=120)


def check(cond, what, p):
    if not cond:
        raise SystemExit("%s\n--- stdout\n%s--- stderr\n%s" % (what, p.stdout, p.stderr))


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    readme, build, fixtures = argv[1:]
    script = script_of(readme)
    with tempfile.TemporaryDirectory() as work:
        # The test installation: WINNT/System32/CONFIG/SYSTEM (Select\Current = 2,
        # ControlSet001 with a Device0 of its own) and System32/riduride.dat.
        windows = os.path.join(work, "WINNT")
        shutil.copytree(os.path.join(fixtures, "WINNT"), windows)
        hive = os.path.join(windows, "System32", "CONFIG", "SYSTEM")
        p = run(script, windows, build, work)
        check(p.returncode == 0, "the script failed", p)
        check(p.stderr.startswith("install: saved 7 values of key HKEY_LOCAL_MACHINE\\SYSTEM\\"
                                  "ControlSet002\\Services\\krand\\Device0 to hive " + hive),
              "no line naming what was saved", p)
        check("registry: hive %s (W32_WINDOWS_DIR=%s)\nCurrentControlSet = ControlSet002 "
              "(Select\\Current = 2)\n" % (hive, windows) in p.stdout,
              "showkey's lines missing", p)
        # hivexregedit's export of the selected set, with what the run wrote.
        check("[\\ControlSet002\\Services\\krand\\Device0]" in p.stdout, "no export", p)
        check('"MemConfig"=dword:00000001' in p.stdout, "MemConfig not exported", p)
        check('"MonitorType"=str(1):"Generic"' in p.stdout or
              '"MonitorType"=hex(1):47,00,65,00,6e,00,65,00,72,00,69,00,63,00,00,00' in p.stdout,
              "MonitorType not exported", p)

        # Without the driver's key the script stops with its message.
        shutil.copy(os.path.join(fixtures, "SYSTEM-nodriver"), hive)
        before = open(hive, "rb").read()
        p = run(script, windows, build, work)
        check(p.returncode == 1, "the script did not stop", p)
        check("krand: not configured (install exited with 0)" in p.stderr, "no message", p)
        check("must exist before this kit can configure it" in p.stderr, "no advice", p)
        check(open(hive, "rb").read() == before, "the hive changed", p)

    # The trial from nothing, on a clean hive without the driver's key
    # (Select\Current = 2): the data file copied, the key merged from the
    # .reg file, the run, and the export of what it wrote.
    trial = trial_of(readme)
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "SYSTEM")
        shutil.copy(os.path.join(fixtures, "SYSTEM-nodriver"), source)
        before = open(source, "rb").read()
        p = run_trial(trial, source, build, work)
        check(p.returncode == 0, "the trial failed", p)
        check("install exited with 1\n" in p.stdout, "the trial's run did not configure", p)
        check(re.search(r"^install: saved 7 values of key HKEY_LOCAL_MACHINE\\SYSTEM\\"
                        r"ControlSet002\\Services\\krand\\Device0 to hive ", p.stderr, re.M),
              "no line naming what was saved", p)
        check("[\\ControlSet002\\Services\\krand\\Device0]" in p.stdout, "no export", p)
        for value in ('"DefaultSettings.XResolution"=dword:00000320', '"MemConfig"=dword:00000001',
                      '"CrtTiming"=hex(3):a0,0f,00,00,'):
            check(value in p.stdout, value + " not exported", p)
        check(open(source, "rb").read() == before, "the installation's own hive changed", p)

    # On a hive Windows did not close cleanly the trial stops before
    # hivexregedit could mark it clean, and leaves nothing behind.
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "SYSTEM")
        shutil.copy(os.path.join(fixtures, "SYSTEM-dirty"), source)
        before = open(source, "rb").read()
        p = run_trial(trial, source, build, work)
        check(p.returncode == 1, "the trial did not stop on a dirty hive", p)
        check("krand: %s was not closed cleanly: merging into it would lose what its logs hold\n"
              % source in p.stderr, "no message for a dirty hive", p)
        check(open(source, "rb").read() == before, "the installation's own hive changed", p)
        check(sorted(os.listdir(work)) == ["SYSTEM", "repo"], "the trial left files", p)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
