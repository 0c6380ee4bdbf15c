#!/usr/bin/env python3
"""The interactive installer's dialog in a real terminal (tmux).

Each case starts the installer in a detached tmux session of a fixed size
(a private server per run, status line off, TERM tmux-256color inside) on a
scratch copy of a kit, sends keys, waits for screens and compares them with
golden files, and checks the exit status, the terminal modes after the
program, the registry file and what the program wrote to standard error.

  tui_test.py --install PROG --source DIR --scratch DIR run CASE
  tui_test.py ... run CASE --update     (writes the golden files it waits for)
  tui_test.py list

A golden file is the screen as tmux shows it (line-drawing characters as
box characters, trailing blanks dropped), then "--", the cursor position
(column,row) and each run of reverse video (row,column "text").
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WAIT = 10.0  # seconds for any screen or exit to appear
KEY = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\krand\\Device0"
ENDED = "(the program has ended)"  # written by the wrapper after the program
QUESTION = "MessageBox [Message]: Do not update the information?"
REFUSAL = "MessageBox [Message]: Please fill out all information before exit"

# Steps:
#   ("screen", NAME)          wait for the golden screen NAME
#   ("cursor", COL, ROW, [REVERSE...])  wait for the cursor there and these
#                             reverse-video texts (nothing else reversed)
#   ("keys", KEY...)          tmux key names
#   ("click", COL, ROW), ("dblclick", COL, ROW)  the left mouse button, as
#                             the terminal reports it (xterm's 1000 mode)
#   ("resize", COLS, ROWS)
#   ("signal", NAME)          to the installer's pid
#   ("exit", STATUS)          "exit 1", "signal 15"; the terminal modes must
#                             be those from before the program
#   ("registry", {NAME: VALUE} or None for unchanged)
#   ("stderr", [LINES])       the screen once the program has ended: the
#                             lines it wrote to standard error while the
#                             dialog was up, shown once the terminal was back
CASES = {
    # The first screen; Tab and Shift-Tab through the tab stops in
    # template order; the default button follows the focus on push buttons.
    "first-screen": dict(steps=[
        ("screen", "first"),
        ("keys", "Tab"), ("cursor", 34, 10, ["Font Size"]),
        ("keys", "Tab"), ("cursor", 19, 10, ["Memory Size"]),
        ("keys", "Tab"), ("cursor", 28, 21, ["<[OK]>"]),
        ("keys", "Tab"), ("screen", "focus-cancel"),
        ("keys", "Tab"), ("cursor", 19, 5, []),
        ("keys", "BTab"), ("cursor", 46, 21, ["<[Cancel]>"]),
        ("keys", "C-c"), ("exit", "exit 1"),
        ("registry", None), ("stderr", []),
    ]),
    # Monitor, font size and memory size by keys alone, then OK.
    "choose-and-ok": dict(steps=[
        ("screen", "first"),
        # Enter in the list with nothing selected does nothing.
        ("keys", "Enter", "Down"), ("cursor", 19, 5, ["Multisync 15in 1024x768" + " " * 18]),
        ("keys", "Down", "Down", "Down", "Down"),
        ("cursor", 19, 8, ["Super VGA 800x600" + " " * 24]),
        ("keys", "Enter"),
        ("keys", "Tab", "Down", "Down"),   # Font Size: Small, then Big
        ("keys", "Tab", "Up", "Up", "Up"),  # Memory Size: 4, 3, 2 Meg
        ("screen", "chosen"),
        ("keys", "Tab"), ("cursor", 28, 21, ["Super VGA 800x600" + " " * 24, "<[OK]>"]),
        ("keys", "Enter"), ("exit", "exit 1"),
        ("registry", {"Monitortype": '"Super VGA 800x600"', "Memsize": "dword:00000002",
                      "Fontsize": "dword:00000001"}),
        ("stderr", []),
    ]),
    # OK without a choice: the refusal box. Enter on a group box clicks the
    # default button; Enter answers the box and the focus is back where it was.
    "refusal": dict(steps=[
        ("screen", "first"),
        ("keys", "Tab", "Enter"),
        ("screen", "refusal"),
        ("keys", "Enter"), ("cursor", 34, 10, ["Font Size"]),
        ("keys", "Tab", "Tab", "Enter"), ("screen", "refusal"),
        ("keys", "Escape"), ("cursor", 28, 21, ["<[OK]>"]),  # Esc: OK where there is no Cancel
        ("keys", "Escape"), ("screen", "question"),
        ("keys", "Enter"), ("exit", "exit 1"),
        ("registry", None), ("stderr", [REFUSAL, REFUSAL, QUESTION]),
    ]),
    # Cancel, the question answered Cancel (choices intact, focus back on
    # Cancel), then Cancel again and OK: nothing written.
    "cancel-then-ok": dict(steps=[
        ("screen", "first"),
        ("keys", "End", "Enter", "Tab", "Tab", "Down"),  # Super VGA 800x600, 1 Meg
        ("keys", "Tab", "Tab", "Enter"),
        ("screen", "question-over-choice"),
        ("keys", "Right"),
        ("cursor", 41, 13, ["Super VGA 800x600" + " " * 24, "<[Cancel]>"]),
        ("keys", "Enter"), ("screen", "after-cancel"),
        ("keys", "Space"), ("screen", "question-over-choice"),
        ("keys", "Enter"), ("exit", "exit 1"),
        ("registry", None), ("stderr", [QUESTION, QUESTION]),
    ]),
    # Esc is Cancel in the dialog and answers Cancel in the box.
    "escape": dict(steps=[
        ("screen", "first"),
        ("keys", "Escape"), ("screen", "question"),
        ("keys", "Escape"), ("screen", "first"),
        ("keys", "Escape"), ("screen", "question"),
        ("keys", "Enter"), ("exit", "exit 1"),
        ("registry", None), ("stderr", [QUESTION, QUESTION]),
    ]),
    # Ctrl-C in a box: the box is answered Cancel, then the dialog closes
    # as by its close button; the terminal is given back.
    "ctrl-c-in-box": dict(steps=[
        ("screen", "first"),
        ("keys", "Down", "Enter", "Tab", "Tab", "Down"),
        ("keys", "Escape"),
        ("cursor", 33, 13, ["Multisync 15in 1024x768" + " " * 18, "<[OK]>"]),
        ("keys", "C-c"), ("exit", "exit 1"),
        ("registry", None), ("stderr", [QUESTION]),
    ]),
    # SIGINT and SIGHUP (the terminal going away) end the dialog the same way.
    "sigint": dict(steps=[
        ("screen", "first"), ("signal", "INT"), ("exit", "exit 1"), ("registry", None),
    ]),
    "sighup": dict(steps=[
        ("screen", "first"), ("keys", "Escape"), ("screen", "question"),
        ("signal", "HUP"), ("exit", "exit 1"), ("registry", None), ("stderr", [QUESTION]),
    ]),
    # A fatal signal: the terminal is given back before the program dies.
    "sigterm": dict(steps=[
        ("screen", "first"), ("keys", "Escape"), ("screen", "question"),
        ("signal", "TERM"), ("exit", "signal 15"), ("registry", None), ("stderr", [QUESTION]),
    ]),
    # Ten monitors in a list that shows four: the list scrolls with the
    # selection; Enter double-clicks the selected item.
    "scrolling": dict(kit="long", steps=[
        ("screen", "long-first"),
        ("keys", "End"), ("screen", "long-end"),
        ("keys", "PPage"), ("cursor", 19, 5, ["Golf 17" + " " * 34]),
        ("keys", "Up"), ("cursor", 19, 5, ["Foxtrot 17" + " " * 31]),
        ("keys", "NPage"), ("cursor", 19, 8, ["India 20" + " " * 33]),
        ("keys", "Home"), ("cursor", 19, 5, ["Alpha 14" + " " * 33]),
        ("keys", "End", "Enter"), ("screen", "long-taken"),
        ("keys", "Tab", "Tab", "Right", "Tab", "Enter"), ("exit", "exit 1"),
        ("registry", {"Monitortype": '"Juliet 21"', "Memsize": "dword:00000001",
                      "Fontsize": "dword:00000000"}),
    ]),
    # Too small: the note, no key but Ctrl-C taken (Esc would open the
    # question); back to size, the dialog as it was; larger, centred.
    "resize": dict(steps=[
        ("screen", "first"),
        ("keys", "Tab"), ("resize", 40, 24), ("screen", "too-small"),
        ("keys", "Escape", "Tab", "Enter"),
        ("resize", 20, 6), ("screen", "too-small-narrow"),
        ("resize", 80, 24), ("cursor", 34, 10, ["Font Size"]),
        ("resize", 100, 30), ("cursor", 44, 13, ["Font Size"]),
        ("keys", "C-c"), ("exit", "exit 1"), ("registry", None), ("stderr", []),
    ]),
    # The key hint: none on 80 x 24, where the dialog takes every row; under
    # the dialog once there is a row for it, under a box too; none where the
    # line is wider than the terminal, nor on the too-small note.
    "key-hint": dict(steps=[
        ("screen", "first"),
        ("resize", 80, 26), ("screen", "key-hint"),
        ("keys", "Escape"), ("screen", "key-hint-question"),
        ("keys", "Escape"), ("screen", "key-hint"),
        ("resize", 57, 26), ("screen", "key-hint-narrow"),
        ("resize", 40, 26), ("screen", "key-hint-too-small"),
        ("resize", 80, 24), ("screen", "first"),
        ("keys", "C-c"), ("exit", "exit 1"), ("registry", None), ("stderr", [QUESTION]),
    ]),
    # Mouse: a click marks a radio button, a double-click takes a monitor,
    # a click on OK ends the dialog.
    "mouse": dict(steps=[
        ("screen", "first"),
        ("click", 22, 15), ("cursor", 22, 15, ["3 Meg"]),
        ("dblclick", 25, 6), ("screen", "mouse-taken"),
        ("click", 28, 21), ("exit", "exit 1"),
        ("registry", {"Monitortype": '"Multisync 17in 1280x1024"', "Memsize": "dword:00000003"}),
    ]),
    # TERM=xterm: mouse reports in xterm's SGR form, and a fatal signal
    # turns them off with the rest.
    "xterm-mouse-then-signal": dict(env={"TERM": "xterm"}, steps=[
        ("screen", "first"),
        ("click", 22, 15), ("cursor", 22, 15, ["3 Meg"]),
        ("signal", "QUIT"), ("exit", "signal 3"), ("registry", None), ("stderr", []),
    ]),
    # W32_DIALOG=script keeps the prompt on a terminal, as does a TERM that
    # cannot place the cursor.
    "forced-script": dict(env={"W32_DIALOG": "script"}, steps=[
        ("screen", "prompt"), ("keys", "close", "Enter"), ("exit", "exit 1"),
        ("registry", None),
    ]),
    "dumb-terminal": dict(env={"TERM": "dumb"}, steps=[
        ("screen", "prompt"), ("keys", "close", "Enter"), ("exit", "exit 1"),
        ("registry", None),
    ]),
}

ACS = {"l": "┌", "k": "┐", "m": "└", "j": "┘", "q": "─", "x": "│", "t": "├", "u": "┤",
       "w": "┬", "v": "┴", "n": "┼"}
SGR = re.compile(r"\x1b\[([0-9;]*)m")


class Failure(Exception):
    pass


class Tmux:
    def __init__(self, scratch):
        # A socket path has room for about 100 bytes; the build tree may be deeper.
        self.sockdir = tempfile.mkdtemp(prefix="tui-")
        self.sock = os.path.join(self.sockdir, "sock")
        self.conf = os.path.join(scratch, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g default-terminal tmux-256color\n"
                    "set -g remain-on-exit on\nset -g escape-time 0\n")

    def __call__(self, *args, check=True):
        r = subprocess.run(["tmux", "-S", self.sock, "-f", self.conf] + list(args),
                           capture_output=True, timeout=10)
        if check and r.returncode != 0:
            raise Failure("tmux %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")


def render(tmux):
    """The screen as text, then the cursor and the reverse-video runs."""
    raw = tmux("capture-pane", "-p", "-e", "-t", "t")
    info = tmux("display", "-p", "-t", "t", "#{cursor_x},#{cursor_y} #{cursor_flag}").split()
    lines, runs = [], []
    acs = reverse = False
    for row, line in enumerate(raw.split("\n")[:-1]):
        text, run, col = "", None, 0
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                for p in (m.group(1) or "0").split(";"):
                    if p in ("", "0"):
                        reverse = False
                    elif p == "7":
                        reverse = True
                    elif p == "27":
                        reverse = False
                pos = m.end()
                continue
            c = line[pos]
            pos += 1
            if c == "\x0e":
                acs = True
                continue
            if c == "\x0f":
                acs = False
                continue
            ch = ACS.get(c, c) if acs else c
            if reverse:
                if run is None:
                    run = [row, col, ""]
                run[2] += ch
            elif run is not None:
                runs.append(run)
                run = None
            text += ch
            col += 1
        if run is not None:
            runs.append(run)
        lines.append(text.rstrip(" "))
    while lines and lines[-1] == "":
        lines.pop()
    cursor = info[0] if len(info) > 1 and info[1] == "1" else "hidden"
    out = "\n".join(lines) + "\n--\ncursor " + cursor + "\n"
    for r, c, t in runs:
        out += 'reverse %d,%d "%s"\n' % (r, c, t)
    return out, cursor, [t for _, _, t in runs]


def wait_for(what, test, tmux):
    deadline = time.monotonic() + WAIT
    last = None
    while True:
        last = render(tmux)
        if test(last):
            return last
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for %s; the screen:\n%s" % (what, last[0]))
        time.sleep(0.05)


def read_registry(path):
    values, section = {}, None
    with open(path, encoding="latin-1") as f:
        for line in f.read().replace("\r\n", "\n").split("\n"):
            if line.startswith("["):
                section = line[1:-1]
            elif section == KEY and line.startswith('"'):
                name, _, value = line[1:].partition('"=')
                values[name] = value
    return values


def status_of(path):
    try:
        with open(path) as f:
            return f.read().split("\n")
    except FileNotFoundError:
        return None


def run_case(name, args):
    case = CASES[name]
    scratch = os.path.join(args.scratch, name)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    kit = os.path.join(scratch, "kit")
    shutil.copytree(os.path.join(args.source, "sample", "interactive"), kit)
    if case.get("kit") == "long":
        shutil.copy(os.path.join(args.source, "tests", "platform", "dialog", "tui", "long-list.dat"),
                    os.path.join(kit, "system32", "RADUDIVA.DAT"))
    registry = os.path.join(kit, "registry.reg")
    with open(registry, "rb") as f:
        registry_before = f.read()
    golden_dir = os.path.join(args.source, "tests", "platform", "dialog", "tui", "golden")
    status_file = os.path.join(scratch, "status")
    pid_file = os.path.join(scratch, "pid")
    tmux = Tmux(scratch)
    # Set by the wrapper: tmux sets TERM in the pane itself.
    env = {"W32_SYSTEM_DIR": os.path.join(kit, "system32"), "W32_REGISTRY": registry}
    env.update(case.get("env", {}))
    tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "24",
         sys.executable, os.path.abspath(__file__), "wrap", status_file, pid_file,
         args.install, *["%s=%s" % kv for kv in env.items()])
    pid = None
    try:
        deadline = time.monotonic() + WAIT
        while pid is None:
            try:
                with open(pid_file) as f:
                    pid = int(f.read())
            except (FileNotFoundError, ValueError):
                if time.monotonic() > deadline:
                    raise Failure("the installer did not start")
                time.sleep(0.02)
        for step in case["steps"]:
            kind = step[0]
            if kind == "screen":
                path = os.path.join(golden_dir, step[1] + ".txt")
                if args.update:
                    time.sleep(0.5)
                    with open(path, "w") as f:
                        f.write(render(tmux)[0])
                with open(path) as f:
                    want = f.read()
                wait_for("screen " + step[1], lambda s: s[0] == want, tmux)
            elif kind == "cursor":
                want = ("%d,%d" % (step[1], step[2]), step[3])
                wait_for("cursor %s, reverse %s" % want, lambda s: (s[1], s[2]) == want, tmux)
            elif kind == "keys":
                tmux("send-keys", "-t", "t", *step[1:])
            elif kind in ("click", "dblclick"):
                if env.get("TERM") == "xterm":  # SGR reports (1006), as xterm's terminfo asks
                    at = b"%d;%d" % (step[1] + 1, step[2] + 1)
                    click = b"\033[<0;" + at + b"M\033[<0;" + at + b"m"
                else:
                    at = bytes([32 + step[1] + 1, 32 + step[2] + 1])
                    click = b"\033[M " + at + b"\033[M#" + at
                data = click * (2 if kind == "dblclick" else 1)
                tmux("send-keys", "-t", "t", "-H", *["%02x" % b for b in data])
            elif kind == "resize":
                tmux("resize-window", "-t", "t", "-x", str(step[1]), "-y", str(step[2]))
            elif kind == "signal":
                os.kill(pid, getattr(signal, "SIG" + step[1]))
            elif kind == "exit":
                deadline = time.monotonic() + WAIT
                while status_of(status_file) is None or len(status_of(status_file)) < 3:
                    if time.monotonic() > deadline:
                        raise Failure("the installer did not end; the screen:\n" + render(tmux)[0])
                    time.sleep(0.05)
                # Whatever the program wrote is on the screen once the
                # wrapper's line after it is.
                wait_for("the end of the program's output",
                         lambda sc: ENDED in sc[0].split("\n"), tmux)
                got = status_of(status_file)
                if got[0] != step[1]:
                    raise Failure("ended with %r, expected %r" % (got[0], step[1]))
                if got[1] != "terminal restored":
                    raise Failure("after the program: " + got[1])
                # The pane's modes as the program left them: main screen,
                # cursor shown, keypad and mouse reports off.
                flags = tmux("display", "-p", "-t", "t",
                             "alternate_on=#{alternate_on} cursor_flag=#{cursor_flag} "
                             "keypad_flag=#{keypad_flag} mouse_any_flag=#{mouse_any_flag} "
                             "mouse_standard_flag=#{mouse_standard_flag} "
                             "mouse_sgr_flag=#{mouse_sgr_flag}").split()
                want = ["alternate_on=0", "cursor_flag=1", "keypad_flag=0", "mouse_any_flag=0",
                        "mouse_standard_flag=0", "mouse_sgr_flag=0"]
                if flags != want:
                    raise Failure("terminal left with %s" % " ".join(flags))
                pid = None
            elif kind == "registry":
                if step[1] is None:
                    with open(registry, "rb") as f:
                        if f.read() != registry_before:
                            raise Failure("the registry changed")
                else:
                    values = read_registry(registry)
                    for k, v in step[1].items():
                        if values.get(k) != v:
                            raise Failure("registry %s: %r, expected %r" % (k, values.get(k), v))
            elif kind == "stderr":
                screen = render(tmux)[0].split("\n--\n")[0].split("\n")
                got = [l for l in screen[:screen.index(ENDED)] if l]
                if got != step[1]:
                    raise Failure("standard error: %r, expected %r" % (got, step[1]))
            else:
                raise Failure("unknown step " + kind)
    finally:
        if pid is not None:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        tmux("kill-server", check=False)
        shutil.rmtree(tmux.sockdir, ignore_errors=True)


def wrap(status_file, pid_file, prog, *assignments):
    """Runs in the pane: starts the program with the environment
    assignments, then notes how it ended and whether the terminal modes are
    those from before."""
    import termios
    before = termios.tcgetattr(0)
    env = dict(os.environ)
    env.update(a.split("=", 1) for a in assignments)
    pid = os.fork()
    if pid == 0:
        os.execve(prog, [prog], env)
    with open(pid_file + ".tmp", "w") as f:
        f.write(str(pid))
    os.rename(pid_file + ".tmp", pid_file)
    _, st = os.waitpid(pid, 0)
    after = termios.tcgetattr(0)
    how = "exit %d" % os.WEXITSTATUS(st) if os.WIFEXITED(st) else "signal %d" % os.WTERMSIG(st)
    modes = "terminal restored" if after == before else "terminal modes changed"
    sys.stdout.write(ENDED + "\n")
    sys.stdout.flush()
    with open(status_file + ".tmp", "w") as f:
        f.write("%s\n%s\n" % (how, modes))
    os.rename(status_file + ".tmp", status_file)
    # The pane stays alive, as the program left it, until the test ends the
    # server (a dead pane gets tmux's own note and cursor).
    time.sleep(WAIT * 6)


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "wrap":
        wrap(*sys.argv[2:])
        return 0
    p = argparse.ArgumentParser()
    p.add_argument("--install")
    p.add_argument("--source")
    p.add_argument("--scratch")
    p.add_argument("--update", action="store_true")
    p.add_argument("command", choices=["run", "list"])
    p.add_argument("case", nargs="?")
    args = p.parse_args()
    if args.command == "list":
        print("\n".join(CASES))
        return 0
    if shutil.which("tmux") is None:
        print("SKIP %s: tmux is not installed (scripts/install-deps.sh installs it)" % args.case)
        return 77
    try:
        run_case(args.case, args)
    except Failure as e:
        print("FAIL %s: %s" % (args.case, e))
        return 1
    print("ok %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
