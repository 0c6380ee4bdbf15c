#!/usr/bin/env python3
"""The Windows build of resdat under Wine against the Linux build: the same
commands on copies of both kits must give the same exit codes, the same
standard output (the console's CR LF read as LF) and the same files.
resdat edid --seen reads the monitors of tests/kit_tool/make_seen.py: on
Linux from that REGEDIT4 file (W32_REGISTRY), under Wine from Wine's own
registry, into which `wine reg import` has put the same keys (taken out
again at the end). Runs in the shared Wine session of winediff.py; exit 77
(skipped) without it or without the Windows build."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from winediff import wine, wine_env

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kit_tool"))
import make_seen  # noqa: E402

SKIP = 77

# Each command runs in a fresh copy of the kits; FILES lists what it writes.
COMMANDS = [
    (["--help"], []),
    (["check", "RADUDIVA.DAT", "RIDURIDE.DAT", "BAD.DAT"], []),
    (["list", "RADUDIVA.DAT"], []),
    (["list", "--json", "RIDURIDE.DAT"], []),
    (["modelines", "RIDURIDE.DAT", "--monitor", "zulvo 17 xga"], []),
    (["fmt", "RADUDIVA.DAT"], ["RADUDIVA.DAT"]),
    (["fmt", "--check", "RIDURIDE.DAT"], []),
    (["ini", "RIDURIDE.DAT", "--monitor", "Generic", "--mode", "800x600x60", "-o", "out.ini"], ["out.ini"]),
    (["ini", "RIDURIDE.DAT", "--monitor", "Nobody", "--mode", "800x600x60", "-o", "out.ini"], ["out.ini"]),
    (["mode", "--dmt", "1280", "1024", "75", "--kit", "unattended"], []),
    (["mode", "--modeline", '"x" 108.00 1600 1624 1704 1800 900 901 904 1000 +hsync +vsync'], []),
    (["add", "RIDURIDE.DAT", "--monitor", "New", "--dmt", "1024", "768", "60"], ["RIDURIDE.DAT"]),
    (["add", "RIDURIDE.DAT", "--monitor", "New", "--new-monitor", "--dmt", "1024", "768", "60"], ["RIDURIDE.DAT"]),
    (["add", "RIDURIDE.DAT", "--monitor", "Generic", "--dmt", "800", "600", "60"], ["RIDURIDE.DAT"]),
    (["edid", "EDID.TXT", "--add-to", "RADUDIVA.DAT"], ["RADUDIVA.DAT"]),
]

# The monitors the registry has seen (SEEN.REG on Linux, imported under Wine).
SEEN_COMMANDS = [
    (["edid", "--seen"], []),
    (["edid", "--seen", "1"], []),
    (["edid", "--seen", "2", "--kit", "unattended"], []),
    (["edid", "--seen", "2", "--add-to", "RIDURIDE.DAT", "--into", "Generic", "--replace"], ["RIDURIDE.DAT"]),
    (["edid", "--seen", "9"], []),
]

SEEN_KEY = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\" + make_seen.DISPLAY


def seen_keys():
    """The monitors of make_seen.py alone: not the driver's keys, nor the
    instance of Default_Monitor, a hardware id Wine has of its own."""
    return [k for k in make_seen.keys()
            if k[0].startswith(make_seen.DISPLAY + "\\") and "\\Default_Monitor\\" not in k[0]]


def seen_reg():
    return make_seen.reg_text(seen_keys())


def edid_dump():
    """A hex dump of a small EDID: the DMT 640x480 and 1024x768 modes as
    established timings, named "Wine Test", with its checksum."""
    e = bytearray(128)
    e[0:8] = bytes([0, 255, 255, 255, 255, 255, 255, 0])
    e[18], e[19] = 1, 3
    e[35], e[36] = 0x20, 0x08
    e[38:54] = bytes([1, 1]) * 8
    e[54:72] = bytes([0, 0, 0, 0xFC, 0]) + b"Wine Test\n   "
    for d in (72, 90, 108):
        e[d + 3] = 0x10
    e[127] = (256 - sum(e[:127]) % 256) % 256
    return "\n".join(" ".join(f"{b:02x}" for b in e[i : i + 16]) for i in range(0, 128, 16)) + "\n"


def prepare(folder, source):
    shutil.copy(os.path.join(source, "sample/interactive/system32/RADUDIVA.DAT"), folder)
    shutil.copy(os.path.join(source, "sample/unattended/system32/RIDURIDE.DAT"), folder)
    with open(os.path.join(folder, "BAD.DAT"), "w") as f:
        f.write("DefMode=640x480x60\nMemSize=1\n\n[X1]\n")
    with open(os.path.join(folder, "EDID.TXT"), "w") as f:
        f.write(edid_dump())
    with open(os.path.join(folder, "SEEN.REG"), "w", encoding="latin-1", newline="") as f:
        f.write(seen_reg())


def wine_reg(state, env, words):
    """wine reg WORDS; Wine now and then fails to start its reg.exe under
    load, and one more try settles it."""
    for attempt in range(2):
        rc, _, err = run(wine(state) + ["reg"] + words, os.getcwd(), env)
        if rc == 0:
            return True
        time.sleep(1)
    print("wine reg %s failed: %s" % (" ".join(words), err.decode(errors="replace").strip()))
    return False


def run(cmd, folder, env):
    """Output goes through files, not pipes: a wine command may leave a
    helper process behind that would hold a pipe open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        rc = subprocess.run(cmd, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=120).returncode
        out.seek(0)
        err.seek(0)
        return rc, out.read().replace(b"\r\n", b"\n"), err.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--linux", required=True)
    ap.add_argument("--windows", required=True)
    ap.add_argument("--source", required=True)
    args = ap.parse_args()
    session = os.path.join(args.state, "session.json")
    if not os.path.exists(args.windows) or not os.path.exists(session):
        print("no Windows build of resdat or no Wine session")
        return SKIP
    with open(session) as f:
        state = json.load(f)
    if not shutil.which(wine(state)[0]):
        print(f"no Wine loader {wine(state)[0]}")
        return SKIP
    # As the scenarios run their programs.
    env = wine_env(state)
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        prepare(folder, args.source)
        if not wine_reg(state, env, ["import", os.path.join(folder, "SEEN.REG")]):
            return 1
    try:
        failures = compare_all(args, state, env)
    finally:
        # Wine's own registry as it was: the keys of the monitors go.
        for key in sorted({k.split("\\")[2] for k, _ in seen_keys()}):
            if not wine_reg(state, env, ["delete", SEEN_KEY + "\\" + key, "/f"]):
                failures += 1
    return 1 if failures else 0


def compare_all(args, state, env):
    failures = 0
    for words, files in COMMANDS + SEEN_COMMANDS:
        with tempfile.TemporaryDirectory() as lin, tempfile.TemporaryDirectory() as win:
            prepare(lin, args.source)
            prepare(win, args.source)
            lenv = dict(env, W32_REGISTRY=os.path.join(lin, "SEEN.REG"))
            lrc, lout, lerr = run([args.linux] + words, lin, lenv)
            wrc, wout, werr = run(wine(state) + [args.windows] + words, win, env)
            problems = []
            if lrc != wrc:
                problems.append(f"exit {lrc} on Linux, {wrc} under Wine")
            if lout != wout:
                problems.append("standard output differs:\n--- Linux\n" + lout.decode(errors="replace") +
                                "--- Wine\n" + wout.decode(errors="replace"))
            for name in files:
                a, b = os.path.join(lin, name), os.path.join(win, name)
                if os.path.exists(a) != os.path.exists(b) or (
                    os.path.exists(a) and open(a, "rb").read() != open(b, "rb").read()
                ):
                    problems.append(f"{name} differs")
            label = "resdat " + " ".join(words)
            if problems:
                failures += 1
                print(f"FAIL {label}: " + "; ".join(problems))
                print("  Wine's standard error: " + werr.decode(errors="replace"))
            else:
                print(f"ok   {label} (exit {lrc})")
    return failures


if __name__ == "__main__":
    sys.exit(main())
