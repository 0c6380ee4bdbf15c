#!/usr/bin/env python3
"""The import check against tiny Windows programs built here: each case
links one program with the MinGW-w64 tool chain of the kit and runs
scripts/pecheck.py on it, which must pass or fail with the finding the case
names. Our PE reader's import list is compared with objdump's for each.
Exit 77 (skipped) without the cross compilers.

Usage: test_pecheck.py [SOURCE_DIR]
"""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
PECHECK = os.path.join(SOURCE, "scripts", "pecheck.py")
TRIPLES = {"i386": "i686-w64-mingw32", "x86-64": "x86_64-w64-mingw32"}

GUI_OK = r"""
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return MessageBoxA(NULL, "text", "caption", MB_OK) == IDOK;
}
"""
# GetTickCount64 came with Windows Vista and is not in the list.
OUTSIDE_LIST = r"""
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return (int)GetTickCount64();
}
"""
# CreateHardLinkA came with Windows 2000: listed, but too new for NT 4.0.
LISTED_2000 = r"""
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return CreateHardLinkA("a", "b", NULL);
}
"""
OTHER_DLL = r"""
#include <windows.h>
#include <shellapi.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return ShellExecuteA(NULL, "open", "x", NULL, NULL, SW_SHOW) != NULL;
}
"""
CONSOLE_OK = r"""
#include <stdio.h>
int main(void) { return fputs("resdat\n", stdout) < 0; }
"""

NT4 = ["-Wl,--major-os-version,4,--minor-os-version,0",
       "-Wl,--major-subsystem-version,4,--minor-subsystem-version,0"]
GUI = ["-mwindows"] + NT4
CONSOLE = ["-mconsole"] + NT4

# name, arch built, source, link flags, pecheck arguments, expected finding
# (None: passes). CreateHardLinkA is added to the list the cases use.
CASES = [
    ("gui program with listed imports", "i386", GUI_OK, GUI, ["--arch", "i386", "--subsystem", "gui"], None),
    ("function outside the list", "i386", OUTSIDE_LIST, GUI, ["--arch", "i386", "--subsystem", "gui"],
     "imports KERNEL32 GetTickCount64, which is not in the allow-list"),
    ("listed function newer than NT 4.0", "i386", LISTED_2000, GUI, ["--arch", "i386", "--subsystem", "gui"],
     "imports KERNEL32 CreateHardLinkA, which needs Windows 5.0"),
    ("the same function allowed up to XP", "i386", LISTED_2000, GUI,
     ["--arch", "i386", "--subsystem", "gui", "--newest", "XP"], None),
    ("the same function in a 64-bit program", "x86-64", LISTED_2000, ["-mwindows"],
     ["--arch", "x86-64", "--subsystem", "gui"], None),
    ("a DLL besides the system's four", "i386", OTHER_DLL, GUI, ["--arch", "i386", "--subsystem", "gui"],
     "imports from SHELL32.dll (ShellExecuteA)"),
    ("console program where a GUI one is due", "i386", CONSOLE_OK, CONSOLE, ["--arch", "i386", "--subsystem", "gui"],
     "subsystem console, want gui"),
    ("console program", "i386", CONSOLE_OK, CONSOLE, ["--arch", "i386", "--subsystem", "console"], None),
    ("OS version 5.1", "i386", GUI_OK, ["-mwindows", "-Wl,--major-os-version,5,--minor-os-version,1"] + NT4[1:],
     ["--arch", "i386", "--subsystem", "gui"], "OS version 5.1, want 4.0"),
    ("subsystem version 5.0", "i386", GUI_OK, ["-mwindows", NT4[0], "-Wl,--major-subsystem-version,5"],
     ["--arch", "i386", "--subsystem", "gui"], "subsystem version 5.0, want 4.0"),
    ("64-bit program checked as 32-bit", "x86-64", GUI_OK, ["-mwindows"], ["--arch", "i386", "--subsystem", "gui"],
     "PE32+, want PE32"),
    ("64-bit program as 64-bit", "x86-64", GUI_OK, ["-mwindows"], ["--arch", "x86-64", "--subsystem", "gui"], None),
    ("64-bit program asking for Windows 6.0", "x86-64", GUI_OK, ["-mwindows", "-Wl,--major-subsystem-version,6,--minor-subsystem-version,0"],
     ["--arch", "x86-64", "--subsystem", "gui"], "subsystem version 6.0, want at most 5.2"),
]


def compiler(arch):
    for name in (f"{TRIPLES[arch]}-gcc-win32", f"{TRIPLES[arch]}-gcc"):
        if shutil.which(name):
            return name
    return None


def objdump_imports(arch, exe):
    out = subprocess.run([f"{TRIPLES[arch]}-objdump", "-p", exe], capture_output=True, text=True, check=True).stdout
    found, dll, in_table = set(), None, False
    for line in out.splitlines():
        if "DLL Name:" in line:
            dll, in_table = line.split("DLL Name:")[1].strip(), True
        elif in_table and line.strip() == "":
            in_table = False
        elif in_table and "Member-Name" not in line:
            words = line.split()
            if len(words) >= 3:
                found.add((dll, words[2]))
    return found


def main():
    missing = [a for a in TRIPLES if compiler(a) is None or not shutil.which(f"{TRIPLES[a]}-objdump")]
    if missing:
        print(f"SKIPPED: no MinGW-w64 compiler for {' '.join(missing)} (scripts/install-wine-deps.sh installs them)")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        allow = os.path.join(tmp, "allow.txt")
        with open(os.path.join(SOURCE, "scripts", "windows-imports.txt")) as f:
            text = f.read()
        with open(allow, "w") as f:
            f.write(text + "\nKERNEL32 CreateHardLinkA 2000\n")
        for number, (name, arch, source, flags, check_args, expect) in enumerate(CASES):
            src = os.path.join(tmp, f"case{number}.c")
            exe = os.path.join(tmp, f"case{number}.exe")
            with open(src, "w") as f:
                f.write(source)
            libs = ["-lshell32"] if "shellapi" in source else []
            subprocess.run([compiler(arch), "-O2", "-o", exe, src] + flags + libs, check=True)
            run = subprocess.run([sys.executable, PECHECK, "--allow", allow] + check_args + [exe],
                                 capture_output=True, text=True)
            if expect is None:
                ok = run.returncode == 0 and run.stderr == ""
            else:
                ok = run.returncode == 1 and f"{exe}: {expect}" in run.stderr.splitlines()
            dump = subprocess.run([sys.executable, PECHECK, "--dump", exe], capture_output=True, text=True, check=True)
            ours = {tuple(line.split()[1:3]) for line in dump.stdout.splitlines() if line.startswith("import ")}
            theirs = objdump_imports(arch, exe)
            if ours != theirs or not ours:
                print(f"FAIL {name}: our imports differ from objdump's: ours only {sorted(ours - theirs)}, "
                      f"objdump only {sorted(theirs - ours)}")
                failures += 1
            if not ok:
                print(f"FAIL {name}: exit {run.returncode}, want {'0' if expect is None else '1 with: ' + expect}\n"
                      f"{run.stdout}{run.stderr}")
                failures += 1
            else:
                print(f"ok   {name}")
        # A malformed list is refused, not read as allowing nothing or everything.
        bad = os.path.join(tmp, "bad.txt")
        with open(bad, "w") as f:
            f.write("KERNEL32 Sleep\n")
        run = subprocess.run([sys.executable, PECHECK, "--allow", bad, "--arch", "i386", "--subsystem", "gui",
                              os.path.join(tmp, "case0.exe")], capture_output=True, text=True)
        if run.returncode == 0 or "want 'DLL FUNCTION VERSION'" not in run.stderr:
            print(f"FAIL malformed allow-list accepted: {run.returncode} {run.stderr}")
            failures += 1
        else:
            print("ok   malformed allow-list refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
