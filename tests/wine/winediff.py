#!/usr/bin/env python3
"""Runs the installer scenarios of scenarios.txt through our Linux layer and
through the Windows programs under Wine, and compares what they did.

  winediff.py start --state DIR            Xvfb, a fresh Wine prefix, a wineserver
  winediff.py stop --state DIR             ends them and removes the prefix
  winediff.py run --side linux|wine|both --scenario NAME [paths...]

A scenario passes on one side when its exit code, the message boxes it
showed and the driver key values it names are as the table says; with
--side both the two sides must also agree on the whole driver key (value
names without regard to case, types, data), the exit code, every message
box and every "state" dump.

Exit codes: 0 passed, 1 failed, 77 skipped (no Wine session to run in; a
32-bit session that cannot start fails instead when CI is set).
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER_KEY = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\krand\Device0"
SERVICE_KEY = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\krand"
DAT_NAMES = {"interactive": "RADUDIVA.DAT", "unattended": "RIDURIDE.DAT"}
DIALOG_CAPTION = "Additional Information"

# Every wait below is bounded; a modal window nobody answers would
# otherwise hold the run for ever.
DIALOG_TIMEOUT = 40.0
BOX_TIMEOUT = 15.0
EXIT_TIMEOUT = 15.0
COMMAND_TIMEOUT = 60.0
SETTLE = 0.4  # for the dialog to handle a click before the next look


class ScenarioError(Exception):
    pass


class Skip(Exception):
    pass


# ---------------------------------------------------------------- table


def unquote_tokens(text):
    """Splits a line into words; "..." is one word with \\" \\\\ \\n \\xHH."""
    words, i, n = [], 0, len(text)
    while i < n:
        if text[i] in " \t":
            i += 1
            continue
        if text[i] == '"':
            i += 1
            out = []
            while True:
                if i >= n:
                    raise ValueError("unterminated quote")
                c = text[i]
                if c == '"':
                    i += 1
                    break
                if c == "\\" and i + 1 < n:
                    e = text[i + 1]
                    if e == "n":
                        out.append("\n")
                        i += 2
                    elif e == "r":
                        out.append("\r")
                        i += 2
                    elif e == "x" and re.match(r"[0-9A-Fa-f]{2}", text[i + 2 : i + 4]):
                        out.append(chr(int(text[i + 2 : i + 4], 16)))
                        i += 4
                    else:
                        out.append(e)
                        i += 2
                    continue
                out.append(c)
                i += 1
            words.append("".join(out))
        else:
            j = i
            while j < n and text[j] not in " \t":
                j += 1
            words.append(text[i:j])
            i = j
    return words


def parse_value(typ, text, where):
    """Registry data of a table line: dword N | sz "text" | binary hh,hh."""
    if typ == "dword":
        return 4, int(text, 0).to_bytes(4, "little")
    if typ == "sz":
        return 1, text.encode("latin-1") + b"\0"
    if typ == "binary":
        return 3, bytes(int(b, 16) for b in text.split(",")) if text else b""
    if typ == "record":
        # The CRT timing record: 14 numbers, each a little-endian 32-bit word.
        nums = [int(n, 0) & 0xFFFFFFFF for n in text.split()]
        if len(nums) != 14:
            raise ValueError(f"{where}: a record has 14 numbers")
        return 3, b"".join(n.to_bytes(4, "little") for n in nums)
    raise ValueError(f"{where}: unknown value type {typ}")


def load_scenarios(path):
    scenarios, cur = {}, None
    # 8-bit text: an action names list items by their bytes, as the
    # dialog script does.
    with open(path, encoding="latin-1") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            where = f"{os.path.basename(path)}:{lineno}"
            head, _, rest = line.strip().partition(" ")
            rest = rest.strip()
            if head == "scenario":
                cur = {
                    "name": rest,
                    "program": None,
                    "kit": None,
                    "settings": [],
                    "key": True,
                    "values": [],
                    "actions": [],
                    "exit": None,
                    "expect": [],
                    "boxes": [],
                    "note": "",
                    "known": {},
                }
                if rest in scenarios:
                    raise ValueError(f"{where}: scenario {rest} given twice")
                scenarios[rest] = cur
                continue
            if cur is None:
                raise ValueError(f"{where}: {head} outside a scenario")
            if head == "program":
                if rest not in DAT_NAMES:
                    raise ValueError(f"{where}: unknown program {rest}")
                cur["program"] = rest
            elif head == "kit":
                cur["kit"] = None if rest == "none" else rest
            elif head == "setting":
                w = unquote_tokens(rest)
                if len(w) != 2:
                    raise ValueError(f"{where}: setting NAME VALUE|-")
                cur["settings"].append((w[0], None if w[1] == "-" else w[1]))
            elif head == "key":
                if rest not in ("present", "absent"):
                    raise ValueError(f"{where}: key is present or absent")
                cur["key"] = rest == "present"
            elif head == "value":
                w = unquote_tokens(rest)
                if len(w) != 3:
                    raise ValueError(f"{where}: value NAME TYPE DATA")
                cur["values"].append((w[0],) + parse_value(w[1], w[2], where))
            elif head == "action":
                cur["actions"].append(rest)
            elif head == "exit":
                cur["exit"] = int(rest)
            elif head == "expect":
                w = unquote_tokens(rest)
                if len(w) == 2 and w[1] == "absent":
                    cur["expect"].append((w[0], None, None))
                elif len(w) == 3:
                    cur["expect"].append((w[0],) + parse_value(w[1], w[2], where))
                else:
                    raise ValueError(f"{where}: expect NAME TYPE DATA | expect NAME absent")
            elif head == "box":
                w = unquote_tokens(rest)
                if len(w) != 3 or w[2] not in ("ok", "okcancel"):
                    raise ValueError(f'{where}: box "caption" "text" ok|okcancel')
                cur["boxes"].append(tuple(w))
            elif head == "known":
                w = unquote_tokens(rest)
                if len(w) != 2 or w[0] not in ("exit", "boxes", "key", "state"):
                    raise ValueError(f'{where}: known exit|boxes|key|state "reason"')
                cur["known"][w[0]] = w[1]
            elif head == "note":
                cur["note"] = (cur["note"] + " " + rest).strip()
            else:
                raise ValueError(f"{where}: unknown line {head}")
    for s in scenarios.values():
        if s["program"] is None or s["exit"] is None:
            raise ValueError(f"scenario {s['name']}: program and exit are required")
    return scenarios


def install_kit(sc, sysdir):
    """Puts the scenario's kit into a system directory under the program's
    data file name, with the scenario's setting lines in place of the
    kit's own."""
    for n in DAT_NAMES.values():
        if os.path.exists(os.path.join(sysdir, n)):
            os.remove(os.path.join(sysdir, n))
    if not sc["kit"]:
        return
    with open(os.path.join(HERE, "kits", sc["kit"]), "rb") as f:
        lines = f.read().decode("latin-1").splitlines(keepends=True)
    for name, value in sc["settings"]:
        lines = [l for l in lines if not l.lower().startswith(name.lower())]
        if value is not None:
            lines.insert(0, f"{name}={value}\n")
    with open(os.path.join(sysdir, DAT_NAMES[sc["program"]]), "wb") as f:
        f.write("".join(lines).encode("latin-1"))


# ------------------------------------------------------- registry files


def regfile_text(values, key_present, delete_first):
    """A REGEDIT4 file holding the prepared driver key."""
    out = ["REGEDIT4", ""]
    if delete_first:
        out += [f"[-{SERVICE_KEY}]", ""]
    if key_present:
        out += [f"[{SERVICE_KEY}]", "", f"[{DRIVER_KEY}]"]
        for name, typ, data in values:
            q = '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'
            if typ == 4:
                out.append(f"{q}=dword:{int.from_bytes(data, 'little'):08x}")
            else:
                out.append(f"{q}=hex({typ:x}):" + ",".join(f"{b:02x}" for b in data))
        out.append("")
    return "\r\n".join(out) + "\r\n"


def read_regfile(path):
    """Parses a REGEDIT4 (8-bit) or version 5 (UTF-16) registry file into
    {key lower-cased: {value name lower-cased: (name, type, bytes)}}.
    Strings are brought to the 8-bit form the programs wrote, so that both
    sides compare alike."""
    raw = open(path, "rb").read()
    if raw.startswith(b"\xff\xfe"):
        text, wide = raw[2:].decode("utf-16-le"), True
    else:
        text, wide = raw.decode("latin-1"), False
    text = text.replace("\r\n", "\n")
    text = re.sub(r"\\\n[ \t]*", "", text)  # continued hex lines
    keys, cur = {}, None
    for line in text.split("\n"):
        if line.startswith("["):
            cur = keys.setdefault(line[1 : line.rindex("]")].lower(), {})
            continue
        if cur is None or not line.startswith(('"', "@")):
            continue
        if line.startswith("@"):
            name, rest = "", line[1:]
        else:
            i, chars = 1, []
            while line[i] != '"':
                if line[i] == "\\":
                    i += 1
                chars.append(line[i])
                i += 1
            name, rest = "".join(chars), line[i + 1 :]
        assert rest.startswith("="), line
        data = rest[1:]
        if data.startswith('"'):
            s = data[1 : data.rindex('"')]
            s = re.sub(r"\\(.)", r"\1", s)
            typ, val = 1, s.encode("latin-1", "replace") + b"\0"
        elif data.startswith("dword:"):
            typ, val = 4, int(data[6:], 16).to_bytes(4, "little")
        else:
            m = re.match(r"hex(?:\(([0-9a-fA-F]+)\))?:(.*)", data)
            assert m, line
            typ = int(m.group(1), 16) if m.group(1) else 3
            val = bytes(int(b, 16) for b in m.group(2).split(",") if b.strip())
            if wide and typ in (1, 2, 7):
                val = val.decode("utf-16-le").encode("latin-1", "replace")
        cur[name.lower()] = (name, typ, val)
    return keys


# ------------------------------------------------------------ results


class Result:
    def __init__(self, side):
        self.side = side
        self.exit = None
        self.key = None  # None: the key is absent
        self.boxes = []  # (caption, text, buttons)
        self.states = []  # each a list of lines
        self.log = []

    def describe(self):
        out = [f"[{self.side}] exit {self.exit}"]
        for b in self.boxes:
            out.append(f"[{self.side}] box {b[0]!r} {b[1]!r} {b[2]}")
        if self.key is None:
            out.append(f"[{self.side}] driver key absent")
        else:
            for lname in sorted(self.key):
                name, typ, data = self.key[lname]
                out.append(f"[{self.side}] {name} type {typ} {show_data(typ, data)}")
        for st in self.states:
            out += [f"[{self.side}] {line}" for line in st]
        out += [f"[{self.side}] log: {line}" for line in self.log]
        return out


def show_data(typ, data):
    if typ == 4 and len(data) == 4:
        return f"0x{int.from_bytes(data, 'little'):08x}"
    if typ in (1, 2):
        return repr(data)
    return data.hex(",")


def type_name(t):
    return {1: "REG_SZ", 3: "REG_BINARY", 4: "REG_DWORD", 7: "REG_MULTI_SZ"}.get(t, str(t))


def check_expected(sc, res):
    """Where one side's result departs from the table."""
    bad = []
    if res.exit != sc["exit"]:
        bad.append(f"exit code {res.exit}, expected {sc['exit']}")
    got_boxes = [(c, t, b) for c, t, b in res.boxes]
    if got_boxes != sc["boxes"]:
        bad.append(f"message boxes {got_boxes}, expected {sc['boxes']}")
    for name, typ, data in sc["expect"]:
        have = None if res.key is None else res.key.get(name.lower())
        if typ is None:
            if have is not None:
                bad.append(f"{name} present ({show_data(have[1], have[2])}), expected absent")
        elif have is None:
            bad.append(f"{name} absent, expected {type_name(typ)} {show_data(typ, data)}")
        elif (have[1], have[2]) != (typ, data):
            bad.append(
                f"{name} is {type_name(have[1])} {show_data(have[1], have[2])}, "
                f"expected {type_name(typ)} {show_data(typ, data)}"
            )
    return bad


def compare(a, b):
    """Where the two sides disagree: (aspect, description) pairs, the
    aspect being exit, boxes, key or state."""
    bad = []
    if a.exit != b.exit:
        bad.append(("exit", f"exit code: {a.side} {a.exit}, {b.side} {b.exit}"))
    if a.boxes != b.boxes:
        bad.append(("boxes", f"message boxes: {a.side} {a.boxes}, {b.side} {b.boxes}"))
    if (a.key is None) != (b.key is None):
        bad.append(("key", f"driver key present: {a.side} {a.key is not None}, {b.side} {b.key is not None}"))
    elif a.key is not None:
        for lname in sorted(set(a.key) | set(b.key)):
            va, vb = a.key.get(lname), b.key.get(lname)
            if va is None or vb is None or va[1:] != vb[1:]:
                fa = "absent" if va is None else f"{type_name(va[1])} {show_data(va[1], va[2])}"
                fb = "absent" if vb is None else f"{type_name(vb[1])} {show_data(vb[1], vb[2])}"
                bad.append(("key", f"value {(va or vb)[0]}: {a.side} {fa}, {b.side} {fb}"))
    if a.states != b.states:
        bad.append(("state", f"state dumps differ: {a.side} {a.states}, {b.side} {b.states}"))
    return bad


# ------------------------------------------------------------ Linux side


def signed_exit(rc):
    """WinMain's int result as the 8-bit exit status: -1 arrives as 255."""
    return rc - 256 if 127 < rc < 256 else rc


def unescape_layer(text):
    """A caption as the layer prints it, on one line."""
    return text.replace("\\n", "\n").replace("\\r", "\r")


HIVE_PYTHON = "/usr/bin/python3"  # Debian's own, with python3-hivex
HIVE_DRIVER_KEY = r"ControlSet002\Services\krand\Device0"
CP1252_UNDEFINED = (0x81, 0x8D, 0x8F, 0x90, 0x9D)


def to_cp1252(text):
    """A string of the hive (decoded UTF-16) in the 8-bit form of the A
    calls, as our layer converts it."""
    out = bytearray()
    for c in text:
        if ord(c) in CP1252_UNDEFINED:
            out.append(ord(c))
        else:
            out += c.encode("cp1252", "replace")
    return bytes(out)


def read_hive(path):
    """The driver key of the selected control set (ControlSet002 in a
    scenario hive) as python3-hivex reads it, strings in 8-bit form; None
    when the key is absent."""
    p = subprocess.run([HIVE_PYTHON, os.path.join(HERE, "..", "platform", "registry", "hive_dump.py"), path,
                        HIVE_DRIVER_KEY], capture_output=True, timeout=COMMAND_TIMEOUT)
    if p.returncode != 0:
        return None
    key = {}
    for line in p.stdout.decode("utf-8").splitlines():
        parts = line.split("\t")
        if len(parts) != 4 or parts[0] != HIVE_DRIVER_KEY:
            continue
        name, typ, data = parts[1], int(parts[2]), bytes.fromhex(parts[3])
        if typ in (1, 2, 7):
            data = to_cp1252(data.decode("utf-16-le", "replace"))
        key[name.lower()] = (name, typ, data)
    return key


def run_linux(sc, programs, workdir, hive=False):
    """The scenario through our Linux layer, with the registry as a REGEDIT4
    file or (hive) as a SYSTEM hive holding the same keys."""
    side = "hive" if hive else "linux"
    res = Result(side)
    sysdir = os.path.join(workdir, side + "-system32")
    os.makedirs(sysdir)
    install_kit(sc, sysdir)
    regpath = os.path.join(workdir, side + "-registry.reg")
    with open(regpath, "w", encoding="latin-1", newline="") as f:
        f.write(regfile_text(sc["values"], sc["key"], False))
    if hive:
        hivepath = os.path.join(workdir, "hive-SYSTEM")
        p = subprocess.run([HIVE_PYTHON, os.path.join(HERE, "scenario_hive.py"), regpath, hivepath],
                           capture_output=True, timeout=COMMAND_TIMEOUT)
        if p.returncode != 0:
            raise ScenarioError("cannot build the scenario hive: " + p.stderr.decode("latin-1"))
        regpath = hivepath
    env = dict(os.environ, W32_SYSTEM_DIR=sysdir, W32_REGISTRY=regpath)
    script = "".join(a + "\n" for a in sc["actions"])
    try:
        p = subprocess.run(
            [programs[sc["program"]]],
            input=script.encode("latin-1"),
            capture_output=True,
            env=env,
            timeout=COMMAND_TIMEOUT,
        )
    except subprocess.TimeoutExpired:
        raise ScenarioError("the Linux program did not end")
    res.exit = signed_exit(p.returncode)
    out = p.stdout.decode("latin-1").splitlines()
    err = p.stderr.decode("latin-1").splitlines()
    # The layer's box lines: "MessageBox [CAPTION]: TEXT", each further line
    # of the text on a line of its own, indented by two spaces.
    layer_boxes, res.log, in_box = [], [], False
    for l in err:
        if l.startswith("MessageBox ["):
            layer_boxes.append(l)
            in_box = True
        elif in_box and l.startswith("  "):
            layer_boxes[-1] += "\n" + l[2:]
        else:
            res.log.append(l)
            in_box = False
    boxes_stdout = [unquote_tokens(l)[1:] for l in out if l.startswith("box ")]
    if boxes_stdout:
        res.boxes = [tuple(b) for b in boxes_stdout]
    else:
        # Without the dialog runtime the layer reports boxes on stderr only;
        # the unattended program shows nothing but OK boxes.
        for l in layer_boxes:
            m = re.match(r"MessageBox \[(.*?)\]: (.*)$", l, re.S)
            if m:
                res.boxes.append((unescape_layer(m.group(1)), m.group(2).replace("\\r", "\r"),
                                  "ok"))
    state = None
    for l in out:
        if l == "state begin":
            state = [l]
        elif state is not None:
            state.append(l)
            if l == "state end":
                res.states.append(state)
                state = None
    if hive:
        res.key = read_hive(regpath)
        return res
    res.key = read_regfile(regpath).get(DRIVER_KEY.lower())
    if not sc["key"] and res.key == {}:
        res.key = None
    return res


# ------------------------------------------------------------- Wine side


# The loaders are named, not taken from PATH: once Debian's wine32 is
# installed, /usr/bin/wine prefers the 32-bit loader, which needs a kernel
# that runs i386 code. The 32-bit sessions use a 32-bit prefix (WINEARCH
# win32) and the 32-bit loader: a 64-bit prefix reports no Windows version
# older than XP (winecfg -v nt40 leaves it at 5.2). That loader is the one
# of the i386 chroot of scripts/wine32.sh, never the host's, and every Wine
# command of a 32-bit session goes through "wine32.sh run".
WINE64_LOADER = "/usr/lib/wine/wine64"
WINE32_LOADER = "/usr/lib/wine/wine"
WINE64_SERVER = "/usr/lib/wine/wineserver64"
WINE32_SERVER = "/usr/lib/wine/wineserver32"
WINE32_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "wine32.sh")
# What HKLM\Software\Microsoft\Windows NT\CurrentVersion holds for each
# version name of winecfg -v.
WINVER_NUMBERS = {"nt40": "4.0", "win2k": "5.0", "winxp": "5.1", "winxp64": "5.2", "win2003": "5.2",
                  "vista": "6.0", "win7": "6.1"}


def default_loader():
    return WINE64_LOADER if os.access(WINE64_LOADER, os.X_OK) else "wine"


def default_server():
    return WINE64_SERVER if os.access(WINE64_SERVER, os.X_OK) else "wineserver"


def wine(state):
    """The command that starts a Windows program in the session."""
    return state.get("wrapper", []) + [state.get("wine", "wine")]


def wineserver(state):
    return state.get("wrapper", []) + [state.get("wineserver", "wineserver")]


def wine_env(state):
    env = dict(os.environ)
    env.update(
        WINELOADER=shutil.which(state.get("wine", "wine")) or state.get("wine", "wine"),
        WINESERVER=shutil.which(state.get("wineserver", "wineserver")) or state.get("wineserver", "wineserver"),
        WINEPREFIX=state["prefix"],
        WINEARCH=state.get("winearch", "win64"),
        DISPLAY=state["display"],
        WINEDEBUG="-all",
        WINEDLLOVERRIDES="mscoree,mshtml=",
        # Fixes Wine's ANSI code page (1252), which converts the programs'
        # 8-bit strings.
        LC_ALL="C.UTF-8",
    )
    env.pop("WAYLAND_DISPLAY", None)
    # Wine wants a home folder even with its own prefix.
    if not env.get("HOME"):
        env["HOME"] = os.path.dirname(state["prefix"])
    return env


def script_words(line):
    """An action line split as the dialog script reads it: the keyword,
    then an argument that is either quoted (only \\" and \\\\ escape) or the
    rest of the line without its surrounding blanks."""
    line = line.strip()
    verb, _, rest = line.partition(" ")
    rest = rest.strip()
    if not rest.startswith('"'):
        return [verb, rest] if rest else [verb]
    out, i = [], 1
    while i < len(rest) and rest[i] != '"':
        if rest[i] == "\\" and i + 1 < len(rest) and rest[i + 1] in '"\\':
            i += 1
        out.append(rest[i])
        i += 1
    return [verb, "".join(out)]


def program_env(state):
    """The installer's own environment: Wine's msgbox channel logs the text
    of every message box, a second witness beside the probe."""
    env = wine_env(state)
    env["WINEDEBUG"] = "-all,+msgbox"
    return env


def traced_box_texts(lines):
    """The texts of the msgbox channel's lines, e.g.
    0123:trace:msgbox:MSGBOX_OnInit L"Error reading RIDURIDE.DAT"."""
    texts = []
    for line in lines:
        m = re.search(r':trace:msgbox:MSGBOX_OnInit L"(.*)"\s*$', line)
        if m:
            esc = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}
            texts.append(re.sub(r'\\(.)', lambda e: esc.get(e.group(1), "\\" + e.group(1)), m.group(1)))
    return texts


def run_quiet(cmd, env, timeout=COMMAND_TIMEOUT, log=None):
    """Runs a command with its output in a file: a wine command may leave a
    helper process behind that would hold a pipe open."""
    with tempfile.TemporaryFile() as out:
        try:
            rc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            raise ScenarioError(f"{' '.join(cmd)} did not end within {timeout} s")
        out.seek(0)
        text = out.read().decode("latin-1", "replace")
    if log is not None and text.strip():
        log.extend(text.strip().splitlines())
    return rc, text


class Probe:
    """The winprobe.exe helper, one per scenario run."""

    def __init__(self, exe, env, state):
        self.p = subprocess.Popen(
            wine(state) + [exe],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=env,
            start_new_session=True,
        )
        self.buf = b""

    def ask(self, command, timeout=20.0):
        self.p.stdin.write((command + "\n").encode("latin-1"))
        self.p.stdin.flush()
        lines, deadline = [], time.monotonic() + timeout
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                line = line.decode("latin-1").rstrip("\r")
                if line == "end":
                    return lines
                lines.append(line)
            left = deadline - time.monotonic()
            if left <= 0:
                raise ScenarioError(f"winprobe did not answer {command!r}")
            r, _, _ = select.select([self.p.stdout], [], [], left)
            if r:
                chunk = os.read(self.p.stdout.fileno(), 65536)
                if not chunk:
                    raise ScenarioError("winprobe ended")
                self.buf += chunk

    def top(self):
        wins = []
        for line in self.ask("top"):
            w = unquote_tokens(line)
            if w[0] == "window":
                wins.append({"hwnd": w[1], "enabled": w[2] == "enabled", "caption": w[3]})
        return wins

    def rect(self, command):
        ans = self.ask(command)
        if not ans or not ans[0].startswith("rect "):
            raise ScenarioError(f"winprobe {command!r}: {ans}")
        l, t, r, b = (int(x) for x in ans[0].split()[1:])
        return (l + r) // 2, (t + b) // 2

    def close(self):
        try:
            self.p.stdin.write(b"quit\n")
            self.p.stdin.flush()
            self.p.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.p.kill()
            self.p.wait()


def xdotool(env, *args):
    rc, text = run_quiet(["xdotool"] + list(args), env, timeout=20)
    if rc != 0:
        raise ScenarioError(f"xdotool {' '.join(args)} failed: {text.strip()}")
    return text


def click(env, point, double=False):
    x, y = point
    extra = ["--repeat", "2", "--delay", "80"] if double else []
    # No --sync: it waits for the pointer to move, which never happens when
    # it already stands there (the same box at the same place as before).
    xdotool(env, "mousemove", str(x), str(y), "click", *extra, "1")


class WineRun:
    def __init__(self, sc, state, exe, probe_exe, workdir):
        self.sc, self.state, self.workdir = sc, state, workdir
        self.env = wine_env(state)
        self.res = Result("wine")
        self.prepare()
        self.probe = Probe(probe_exe, self.env, state)
        self.out = open(os.path.join(workdir, "wine-program.log"), "wb")
        self.proc = subprocess.Popen(
            wine(state) + [exe],
            stdin=subprocess.DEVNULL,
            stdout=self.out,
            stderr=self.out,
            env=program_env(state),
            start_new_session=True,
        )
        self.dialog = None

    def prepare(self):
        install_kit(self.sc, os.path.join(self.state["prefix"], "drive_c", "windows", "system32"))
        regpath = os.path.join(self.workdir, "wine-prepare.reg")
        with open(regpath, "w", encoding="latin-1", newline="") as f:
            f.write(regfile_text(self.sc["values"], self.sc["key"], True))
        # Wine now and then fails to start its own reg.exe under load
        # ("Application could not be started"); one more try settles it.
        for attempt in range(2):
            rc, text = run_quiet(wine(self.state) + ["reg", "import", regpath], self.env)
            if rc == 0:
                break
            time.sleep(1)
        if rc != 0:
            raise ScenarioError(f"wine reg import failed: {text.strip()}")

    def exited(self):
        return self.proc.poll() is not None

    def wait_for(self, what, pred, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = pred()
            if found:
                return found
            if self.exited():
                return None
            time.sleep(0.15)
        raise ScenarioError(f"timed out waiting for {what}")

    def open_box(self):
        for w in self.probe.top():
            if w["enabled"] and (self.dialog is None or w["hwnd"] != self.dialog):
                return w
        return None

    def answer_box(self, box, answer):
        c, t, buttons = unquote_tokens(self.probe.ask(f"box {box['hwnd']}")[0])[1:]
        self.res.boxes.append((c, t, buttons))
        time.sleep(SETTLE)
        click(self.env, self.probe.rect(f"rect {box['hwnd']} {1 if answer == 'ok' else 2}"))
        self.wait_for("the box to close", lambda: not self.box_still_open(box), BOX_TIMEOUT)
        time.sleep(SETTLE)

    def box_still_open(self, box):
        return any(w["hwnd"] == box["hwnd"] for w in self.probe.top())

    def find_dialog(self):
        for w in self.probe.top():
            if w["caption"] == DIALOG_CAPTION and w["enabled"]:
                return w["hwnd"]
        return None

    def act(self, action):
        words = script_words(action)
        verb = words[0].lower()
        if verb in ("ok", "cancel"):
            box = self.wait_for("a message box", self.open_box, BOX_TIMEOUT)
            if box is None:
                raise ScenarioError(f"{action}: the program ended with no message box open")
            self.answer_box(box, verb)
            return
        if self.exited():
            raise ScenarioError(f"{action}: the program has already ended")
        box = self.open_box()
        if box is not None:
            raise ScenarioError(f"{action}: a message box is open: {self.probe.ask('box ' + box['hwnd'])}")
        d = self.dialog
        if verb == "click":
            click(self.env, self.probe.rect(f"rect {d} {int(words[1])}"))
        elif verb in ("dblclick", "select"):
            click(self.env, self.probe.rect(f"item {d} 101 {words[1]}"), double=verb == "dblclick")
        elif verb == "close":
            self.close_dialog()
        elif verb == "state":
            time.sleep(SETTLE)
            self.res.states.append(self.probe.ask(f"state {d}"))
        else:
            raise ScenarioError(f"unknown action {action!r}")
        time.sleep(SETTLE)

    def close_dialog(self):
        # Alt+F4, as from the keyboard: DefWindowProc turns it into the
        # close command (SC_CLOSE). No window manager here, so the focus is
        # set directly on the dialog's X window.
        wids = xdotool(self.env, "search", "--name", f"^{DIALOG_CAPTION}$").split()
        if not wids:
            raise ScenarioError("no X window for the dialog")
        xdotool(self.env, "windowfocus", "--sync", wids[-1])
        xdotool(self.env, "key", "alt+F4")

    def finish(self):
        """Ends the run as the Linux layer ends a script: an open box is
        answered as closing it would, then an open dialog gets the close
        command. A box that the last action brings up is given a moment
        to appear before the dialog is closed."""
        deadline = time.monotonic() + EXIT_TIMEOUT + 2 * BOX_TIMEOUT
        quiet_since = time.monotonic()
        closed = False
        while self.proc.poll() is None and time.monotonic() < deadline:
            box = self.open_box()
            if box is not None:
                buttons = unquote_tokens(self.probe.ask(f"box {box['hwnd']}")[0])[3]
                self.answer_box(box, "cancel" if buttons == "okcancel" else "ok")
                quiet_since = time.monotonic()
            elif self.dialog is not None and not closed and time.monotonic() - quiet_since > 2.5:
                if self.proc.poll() is None and any(w["hwnd"] == self.dialog for w in self.probe.top()):
                    self.close_dialog()
                    closed = True
            time.sleep(0.2)
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise ScenarioError("the Windows program did not end")
        self.res.exit = signed_exit(self.proc.returncode)

    def stop(self):
        """Kills the program if it still runs; closes the probe and the
        program's output."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.probe.close()
        self.out.close()

    def run(self):
        try:
            if self.sc["program"] == "interactive":
                self.dialog = self.wait_for("the dialog", self.find_dialog, DIALOG_TIMEOUT)
                time.sleep(SETTLE)
                for a in self.sc["actions"]:
                    self.act(a)
            else:
                for a in self.sc["actions"]:
                    self.act(a)
            self.finish()
        finally:
            self.stop()
        exported = os.path.join(self.workdir, "wine-export.reg")
        rc, _ = run_quiet(wine(self.state) + ["reg", "export", DRIVER_KEY, exported, "/y"], self.env)
        self.res.key = read_regfile(exported).get(DRIVER_KEY.lower(), {}) if rc == 0 else None
        with open(os.path.join(self.workdir, "wine-program.log"), "rb") as f:
            lines = [l for l in f.read().decode("latin-1").splitlines() if l.strip()]
        traced = traced_box_texts(lines)
        if traced != [b[1] for b in self.res.boxes]:
            raise ScenarioError(f"the msgbox trace shows {traced}, the probe read {self.res.boxes}")
        self.res.log = [l for l in lines if ":trace:msgbox:" not in l]
        return self.res


# ------------------------------------------------------------ session


def tools_missing(loader, server):
    return [t for t in (loader, server, "Xvfb", "xdotool") if shutil.which(t) is None]


def cannot_start(why, strict):
    """A session that cannot start is skipped; a strict one (the 32-bit
    sessions) fails instead in CI (CI set)."""
    if strict and os.environ.get("CI"):
        print(f"FAILED: {why}")
        return 1
    print(f"SKIPPED: {why}")
    return SKIP


def session_start(args):
    wrapper = []
    if args.winearch == "win32":
        # 32-bit Wine lives in the i386 chroot of wine32.sh; its setup is
        # quick once the chroot is built, and says in one line why not.
        script = os.path.abspath(args.wine32 or WINE32_SCRIPT)
        setup = subprocess.run([script, "setup"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if setup.returncode != 0:
            why = (setup.stderr.strip().splitlines() or [f"exit {setup.returncode}"])[-1]
            return cannot_start(f"32-bit Wine: {why}", True)
        wrapper = [script, "run"]
        loader, server = args.wine or WINE32_LOADER, WINE32_SERVER
        missing = tools_missing(script, script)
    else:
        loader = args.wine or default_loader()
        server = default_server()
        missing = tools_missing(loader, server)
    if missing:
        return cannot_start(f"not installed: {' '.join(missing)} (scripts/install-wine-deps.sh installs them)",
                            args.winearch == "win32")
    os.makedirs(args.state, exist_ok=True)
    session_stop(args, quiet=True)
    prefix = os.path.join(args.state, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    # The X server comes first: a prefix booted without a display keeps
    # none for later windows.
    # The server reports its display number on every start of a server
    # generation, so it goes to a file, which stays writable after this
    # script has ended; a pipe would be closed by then and end the server.
    numfile = os.path.join(args.state, "display")
    with open(numfile, "w") as nf, open(os.path.join(args.state, "xvfb.log"), "wb") as xlog:
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(nf.fileno()), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(nf.fileno(),),
            stdin=subprocess.DEVNULL,
            stdout=xlog,
            stderr=xlog,
            start_new_session=True,
        )
    number, deadline = "", time.monotonic() + 30
    while time.monotonic() < deadline and xvfb.poll() is None:
        with open(numfile) as nf:
            text = nf.read()
        if text.endswith("\n"):
            number = text.split()[0]
            break
        time.sleep(0.1)
    if not number:
        xvfb.kill()
        print("Xvfb did not start")
        return 1
    state = {"display": ":" + number, "xvfb_pid": xvfb.pid, "prefix": prefix, "wine": loader, "wineserver": server,
             "winearch": args.winearch, "winver": args.winver, "wrapper": wrapper}
    with open(os.path.join(args.state, "session.json"), "w") as f:
        json.dump(state, f)
    t0 = time.monotonic()
    try:
        ok = boot_prefix(state, args.state)
    except ScenarioError as e:
        print(e)
        ok = False
    if not ok:
        session_stop(args, quiet=True)
        return 1
    print(f"Wine session on display {state['display']}, prefix {prefix}, loader {loader}"
          + (f", Windows version {args.winver}" if args.winver else "") + f", ready in {time.monotonic() - t0:.1f} s")
    return 0


def boot_prefix(state, folder):
    env = wine_env(state)
    rc, text = run_quiet(wine(state) + ["wineboot", "-i"], env, timeout=300)
    if rc != 0:
        print("wineboot failed:\n" + text)
        return False
    # Unmanaged windows: no window manager is needed, the dialog's caption
    # is drawn by Wine, and a closing process exits at once.
    rc, text = run_quiet(wine(state) + ["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"], env)
    if rc != 0:
        print("wine reg add failed:\n" + text)
        return False
    if state.get("winver"):
        # The Windows version the prefix reports (winecfg -v), read back
        # where programs read it: winecfg quietly keeps the old version
        # when the prefix cannot have the new one.
        run_quiet(wine(state) + ["winecfg", "-v", state["winver"]], env, timeout=120)
        rc, text = run_quiet(wine(state) + ["reg", "query", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion",
                                            "/v", "CurrentVersion"], env)
        want = WINVER_NUMBERS.get(state["winver"], "?")
        if rc != 0 or not re.search(r"CurrentVersion\s+REG_SZ\s+" + re.escape(want) + r"\s*$", text, re.M):
            print(f"winecfg -v {state['winver']} did not take (want CurrentVersion {want}):\n{text}")
            return False
    run_quiet(wineserver(state) + ["-w"], env, timeout=120)
    # One server for the whole run, so that each scenario starts quickly.
    slog = open(os.path.join(folder, "wineserver.log"), "wb")
    server = subprocess.Popen(
        wineserver(state) + ["-f", "-p"], stdin=subprocess.DEVNULL, stdout=slog, stderr=slog, env=env, start_new_session=True
    )
    state["wineserver_pid"] = server.pid
    with open(os.path.join(folder, "session.json"), "w") as f:
        json.dump(state, f)
    return True


def kill_pid(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(50):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def session_stop(args, quiet=False):
    path = os.path.join(args.state, "session.json")
    if not os.path.exists(path):
        if not quiet:
            print("SKIPPED: no Wine session")
        return 0 if quiet else SKIP
    with open(path) as f:
        state = json.load(f)
    env = wine_env(state)
    if shutil.which(wineserver(state)[0]) and os.path.isdir(state["prefix"]):
        try:
            run_quiet(wineserver(state) + ["-k"], env, timeout=30)
        except ScenarioError:
            pass
    if "wineserver_pid" in state:
        kill_pid(state["wineserver_pid"])
    kill_pid(state["xvfb_pid"])
    os.remove(path)
    if not args.keep:
        shutil.rmtree(state["prefix"], ignore_errors=True)
    if not quiet:
        print("Wine session ended")
    return 0


# ------------------------------------------------------------ main


def run_scenario(args):
    scenarios = load_scenarios(args.table)
    if args.scenario not in scenarios:
        print(f"no scenario {args.scenario}")
        return 1
    sc = scenarios[args.scenario]
    programs = {"interactive": args.linux_interactive, "unattended": args.linux_unattended}
    exes = {"interactive": args.windows_interactive, "unattended": args.windows_unattended}
    results = []
    hive_lines = []
    workdir = tempfile.mkdtemp(prefix=f"winediff-{sc['name']}-")
    failures, known = [], []
    try:
        if args.side in ("linux", "both"):
            if not programs[sc["program"]] or not os.path.exists(programs[sc["program"]]):
                print(f"FAILED: Linux program for {sc['program']} not built")
                return 1
            results.append(run_linux(sc, programs, workdir))
            # The same run on a hive must leave the driver key as the
            # REGEDIT4 run does (strings compared in 8-bit form).
            on_hive = run_linux(sc, programs, workdir, hive=True)
            failures += [f"hive: {b}" for b in check_expected(sc, on_hive)]
            failures += [f"linux/hive: {b}" for _, b in compare(results[0], on_hive)]
            hive_lines = on_hive.describe()
        if args.side in ("wine", "both"):
            state_file = os.path.join(args.state or "", "session.json")
            if not args.state or not os.path.exists(state_file):
                print("SKIPPED: no Wine session (Wine, Xvfb or xdotool missing)")
                return SKIP
            exe = exes[sc["program"]]
            if not exe or not os.path.exists(exe) or not os.path.exists(args.probe or ""):
                print(f"SKIPPED: Windows build missing ({exe}, {args.probe}); run scripts/build-windows.sh")
                return SKIP
            with open(state_file) as f:
                state = json.load(f)
            results.append(WineRun(sc, state, exe, args.probe, workdir).run())
        for r in results:
            failures += [f"{r.side}: {b}" for b in check_expected(sc, r)]
        if len(results) == 2:
            for aspect, b in compare(results[0], results[1]):
                if aspect in sc["known"]:
                    known.append(f"linux/wine: {b} (known: {sc['known'][aspect]})")
                else:
                    failures.append(f"linux/wine: {b}")
    except ScenarioError as e:
        failures.append(str(e))
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    print(f"scenario {sc['name']} ({sc['program']}) on {args.side}" + (f": {sc['note']}" if sc["note"] else ""))
    for r in results:
        print("\n".join(r.describe()))
    if hive_lines:
        print("\n".join(hive_lines))
    if known:
        print("KNOWN DIFFERENCES:\n  " + "\n  ".join(known))
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("PASSED")
    return 0


def screenshot(args):
    """Shows the dialog of a scenario under Wine, with every action but the
    last carried out, and saves a picture of its window."""
    sc = load_scenarios(args.table)[args.scenario]
    state_file = os.path.join(args.state, "session.json")
    if not os.path.exists(state_file):
        print("SKIPPED: no Wine session")
        return SKIP
    for path in (args.windows_interactive, args.probe):
        if not path or not os.path.exists(path):
            print(f"SKIPPED: Windows build missing ({path}); run scripts/build-windows.sh")
            return SKIP
    if not shutil.which("import") or not shutil.which("identify"):
        print("SKIPPED: ImageMagick's import and identify are not installed")
        return SKIP
    with open(state_file) as f:
        state = json.load(f)
    workdir = tempfile.mkdtemp(prefix="winediff-screenshot-")
    try:
        run = WineRun(sc, state, args.windows_interactive, args.probe, workdir)
        try:
            run.dialog = run.wait_for("the dialog", run.find_dialog, DIALOG_TIMEOUT)
            for a in sc["actions"][:-1]:
                run.act(a)
            time.sleep(1.0)
            wid = xdotool(run.env, "search", "--name", f"^{DIALOG_CAPTION}$").split()[-1]
            rc, text = run_quiet(["import", "-window", wid, args.out], run.env)
            if rc != 0:
                raise ScenarioError(f"import failed: {text.strip()}")
            # A drawn dialog: its size, and more than a blank window's few colours.
            rc, text = run_quiet(["identify", "-format", "%w %h %k", args.out], run.env)
            size = text.split()
            if rc != 0 or len(size) != 3 or int(size[0]) < 200 or int(size[1]) < 100 or int(size[2]) < 4:
                raise ScenarioError(f"the picture shows no dialog (width, height, colours: {text.strip()})")
            run.act(sc["actions"][-1])
            run.finish()
        finally:
            run.stop()
    except ScenarioError as e:
        print(f"screenshot failed: {e}")
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"saved {args.out}")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["start", "stop", "run", "list", "screenshot"])
    ap.add_argument("--state", help="folder of the Wine session")
    ap.add_argument("--table", default=os.path.join(HERE, "scenarios.txt"))
    ap.add_argument("--scenario")
    ap.add_argument("--side", choices=["linux", "wine", "both"], default="both")
    ap.add_argument("--linux-interactive")
    ap.add_argument("--linux-unattended")
    ap.add_argument("--windows-interactive")
    ap.add_argument("--windows-unattended")
    ap.add_argument("--probe", help="winprobe.exe")
    ap.add_argument("--keep", action="store_true", help="keep the prefix and the scratch files")
    ap.add_argument("--out", help="screenshot: the PNG file to write")
    ap.add_argument("--wine", help="start: the Wine loader (default: the 64-bit one, %s)" % WINE64_LOADER)
    ap.add_argument("--winver", help="start: the Windows version Wine reports (winecfg -v), e.g. nt40, win2k")
    ap.add_argument("--winearch", choices=["win64", "win32"], default="win64",
                    help="start: a 64-bit prefix (the 64-bit loader) or a 32-bit one (the 32-bit loader of "
                    "the i386 chroot of scripts/wine32.sh)")
    ap.add_argument("--wine32", help="start: the script that runs 32-bit Wine (default scripts/wine32.sh)")
    args = ap.parse_args()
    if args.state:
        args.state = os.path.abspath(args.state)
    if args.command == "start":
        return session_start(args)
    if args.command == "stop":
        return session_stop(args)
    if args.command == "screenshot":
        return screenshot(args)
    if args.command == "list":
        for name, sc in load_scenarios(args.table).items():
            print(name, sc["program"])
        return 0
    return run_scenario(args)


if __name__ == "__main__":
    sys.exit(main())
