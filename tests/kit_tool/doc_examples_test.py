#!/usr/bin/python3
"""Runs the examples of the kit tool's documents as written and compares
what each command prints with what the document shows.

    doc_examples_test.py man PAGE BUILD_DIR
    doc_examples_test.py offline GUIDE BUILD_DIR SEEN_FIXTURES

man: every example of resdat(1) (its .EX blocks), one after the other in
one scratch folder, with the build's resdat on the path and the package's
sample folder (/usr/share/krand-setup) at the source's sample/. A line
"$ COMMAND" is run with bash (a here-document's lines go with it); the
lines up to the next "$ " are its standard output.

offline: the scripts of docs/offline.md's sections on the installation's
own monitor (the sh blocks that start with win=), run as written from the
repository's folder (a build/dev linked to BUILD_DIR) on a copy of the
Windows folder of make_seen.py: its default mode, 1024x768 at 60 Hz, is
one the sample kit's "Generic" lacks, and it has seen a panel (monitor 2)
with timings of its own for that mode and for its preferred 1280x800.
The CRT timing record written must be the panel's own.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def unroff(line):
    for a, b in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\&", ""), ("\\e", "\\")):
        line = line.replace(a, b)
    return line


def man_steps(page):
    """(command, expected output) in page order."""
    text = open(page, encoding="utf-8").read()
    steps = []
    for block in re.findall(r"^\.EX\n(.*?)^\.EE\n", text, re.S | re.M):
        lines = [unroff(l) for l in block.split("\n")[:-1]]
        i = 0
        while i < len(lines):
            if not lines[i].startswith("$ "):
                raise SystemExit("%s: output before any command: %r" % (page, lines[i]))
            command = lines[i][2:]
            i += 1
            heredoc = re.search(r"<<\\?'?(\w+)'?", command)
            if heredoc:
                end = heredoc.group(1)
                while i < len(lines) and lines[i] != end:
                    command += "\n" + lines[i]
                    i += 1
                command += "\n" + end
                i += 1
            out = []
            while i < len(lines) and not lines[i].startswith("$ "):
                out.append(lines[i])
                i += 1
            steps.append((command, "".join(l + "\n" for l in out)))
    return steps


def run_man(page, build):
    steps = man_steps(page)
    if not any("--seen" in c for c, _ in steps):
        raise SystemExit(page + ": no example of edid --seen")
    env = {k: v for k, v in os.environ.items() if not k.startswith("W32_")}
    env["PATH"] = os.path.join(os.path.abspath(build), "tools", "resdat") + os.pathsep + env["PATH"]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for command, want in steps:
            command = command.replace("/usr/share/krand-setup/sample", os.path.join(ROOT, "sample"))
            p = subprocess.run(["bash", "-c", command], cwd=work, env=env, capture_output=True,
                               text=True, timeout=60)
            if p.stdout != want:
                failures += 1
                print("FAIL $ %s\n--- shown\n%s--- printed\n%s--- stderr\n%s" %
                      (command, want, p.stdout, p.stderr))
            else:
                print("ok   $ " + command.split("\n")[0])
    return 1 if failures else 0


def guide_scripts(guide):
    text = open(guide, encoding="utf-8").read()
    scripts = []
    for title in ("The installation's own monitor", "A monitor that cannot show the installation's mode"):
        at = text.index("\n## " + title + "\n")
        section = text[at:text.find("\n## ", at + 1)]
        blocks = [b for b in re.findall(r"```sh\n(.*?)```", section, re.S) if b.startswith("win=")]
        if len(blocks) != 1:
            raise SystemExit("%s: no single sh block starting with win= in %r" % (guide, title))
        scripts.append(blocks[0])
    return scripts


def record(showkey_out):
    """The fourteen values of the CRT timing record showkey printed."""
    return [int(m) for m in re.findall(r"^    \w+ += +(-?\d+) ", showkey_out, re.M)]


def run_offline(guide, build, fixtures):
    chain, rescue = guide_scripts(guide)
    cases = [
        # The default mode 1024x768 at 60 Hz, which "Generic" lacks: the
        # panel's own 1024x768 timing.
        ("chain", chain, [5600, 32, 80, 1024, 48, 0, 1, 60, 4, 15, 768, 3, 0, 0]),
        # The panel's preferred mode, 1280x800 at 60 Hz, with its timing.
        ("rescue", rescue, [7100, 32, 80, 1280, 48, 0, 1, 60, 6, 14, 800, 3, 0, 0]),
    ]
    env = {k: v for k, v in os.environ.items() if not k.startswith("W32_")}
    for name, script, want in cases:
        with tempfile.TemporaryDirectory() as work:
            repo = os.path.join(work, "repo")
            os.makedirs(os.path.join(repo, "build"))
            os.symlink(os.path.abspath(build), os.path.join(repo, "build", "dev"))
            windows = os.path.join(work, "Windows")
            shutil.copytree(os.path.join(fixtures, "Windows"), windows)
            shutil.copy(os.path.join(ROOT, "sample", "unattended", "system32", "RIDURIDE.DAT"),
                        os.path.join(windows, "System32", "riduride.dat"))
            text = re.sub(r"^win=.*$", "win=" + windows, script, count=1, flags=re.M)
            text = re.sub(r"^monitor=.*$", "monitor=2", text, count=1, flags=re.M)
            env["TMPDIR"] = work
            p = subprocess.run(["bash", "-c", text], cwd=repo, env=env, capture_output=True,
                               text=True, timeout=120)
            got = record(p.stdout)
            if p.returncode != 0 or got != want:
                print("FAIL %s: exit %d, record %s, want %s\n--- stdout\n%s--- stderr\n%s" %
                      (name, p.returncode, got, want, p.stdout, p.stderr))
                return 1
            print("ok   %s: record %s" % (name, got))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "man":
        return run_man(argv[2], argv[3])
    if len(argv) == 5 and argv[1] == "offline":
        return run_offline(argv[2], argv[3], argv[4])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
