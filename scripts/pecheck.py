#!/usr/bin/env python3
"""Checks what a Windows program of the kit asks of the system it runs on.

  pecheck.py --arch i386|x86-64 --subsystem gui|console [--allow FILE]
             [--newest VERSION] EXE...
  pecheck.py --dump EXE...

Reads the PE headers and the import table itself (no objdump needed) and
fails (exit 1, one line per finding on standard error) unless each EXE is:

- i386: PE32 for machine i386, with OS version and subsystem version 4.0,
  so that Windows NT 4.0 starts it;
- x86-64: PE32+ for machine x86-64, with OS and subsystem version at most
  5.2 (Windows XP x64 and Server 2003 x64, the first 64-bit Windows);
- of the subsystem asked for (GUI for the installers, console for resdat);
- importing only from KERNEL32, USER32, ADVAPI32 and msvcrt.dll, by name,
  and only functions of the allow-list (FILE, by default
  windows-imports.txt beside this script) introduced no later than the
  version the architecture demands: 4.0 for i386, 5.2 for x86-64;
- without delay-loaded imports, which would bypass this list.

--newest VERSION (a version word of the list, e.g. XP) lets the imports
reach a later Windows than the architecture's own demand; the header
demands stay.

--dump prints each program's header fields and imports, one per line.
"""
import argparse
import os
import struct
import sys

MACHINES = {0x14C: "i386", 0x8664: "x86-64"}
SUBSYSTEMS = {2: "gui", 3: "console"}
ALLOWED_DLLS = {"kernel32.dll": "KERNEL32", "user32.dll": "USER32", "advapi32.dll": "ADVAPI32",
                "msvcrt.dll": "msvcrt"}
# What each architecture demands: PE magic, highest Windows version.
DEMANDS = {"i386": (0x10B, (4, 0)), "x86-64": (0x20B, (5, 2))}
# Windows versions as the allow-list names them.
VERSIONS = {"NT3.1": (3, 10), "NT3.5": (3, 50), "NT3.51": (3, 51), "NT4.0": (4, 0), "2000": (5, 0),
            "XP": (5, 1), "2003": (5, 2), "Vista": (6, 0), "7": (6, 1), "8": (6, 2)}


class PEError(Exception):
    pass


class PE:
    """The parts of a PE file that decide where it runs."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if len(d) < 0x40 or d[:2] != b"MZ":
            raise PEError("not an MZ executable")
        pe = self.u32(0x3C)
        if d[pe:pe + 4] != b"PE\0\0":
            raise PEError("no PE signature")
        coff = pe + 4
        self.machine = self.u16(coff)
        nsections = self.u16(coff + 2)
        self.timestamp = self.u32(coff + 4)
        opt_size = self.u16(coff + 16)
        opt = coff + 20
        self.magic = self.u16(opt)
        if self.magic == 0x10B:
            dirs_at, image_base = opt + 96, self.u32(opt + 28)
        elif self.magic == 0x20B:
            dirs_at, image_base = opt + 112, struct.unpack_from("<Q", d, opt + 24)[0]
        else:
            raise PEError(f"unknown optional header magic {self.magic:#x}")
        self.image_base = image_base
        self.os_version = (self.u16(opt + 40), self.u16(opt + 42))
        self.subsystem_version = (self.u16(opt + 48), self.u16(opt + 50))
        self.subsystem = self.u16(opt + 68)
        ndirs = self.u32(dirs_at - 4)
        self.dirs = [(self.u32(dirs_at + 8 * i), self.u32(dirs_at + 8 * i + 4)) for i in range(min(ndirs, 16))]
        sec = opt + opt_size
        self.sections = []
        for i in range(nsections):
            at = sec + 40 * i
            vsize, vaddr, rsize, raddr = struct.unpack_from("<IIII", d, at + 8)
            self.sections.append((vaddr, max(vsize, rsize), raddr, rsize))
        self.imports = self.read_imports()
        self.delay_imports = self.dirs[13][1] != 0 if len(self.dirs) > 13 else False

    def u16(self, at):
        if at + 2 > len(self.data):
            raise PEError("truncated file")
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        if at + 4 > len(self.data):
            raise PEError("truncated file")
        return struct.unpack_from("<I", self.data, at)[0]

    def offset(self, rva):
        for vaddr, size, raddr, rsize in self.sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= rsize:
                    raise PEError(f"RVA {rva:#x} lies in no file data")
                return raddr + rva - vaddr
        raise PEError(f"RVA {rva:#x} lies in no section")

    def cstring(self, rva):
        at = self.offset(rva)
        end = self.data.find(b"\0", at)
        if end < 0:
            raise PEError("unterminated name")
        return self.data[at:end].decode("latin-1")

    def read_imports(self):
        """[(dll, name or '#ordinal')], in file order."""
        rva, size = self.dirs[1] if len(self.dirs) > 1 else (0, 0)
        result = []
        if rva == 0 or size == 0:
            return result
        at = self.offset(rva)
        wide = self.magic == 0x20B
        entry_size, ordinal_flag = (8, 1 << 63) if wide else (4, 1 << 31)
        while True:
            lookup, _, _, name_rva, thunk = struct.unpack_from("<IIIII", self.data, at)
            if lookup == 0 and name_rva == 0 and thunk == 0:
                break
            dll = self.cstring(name_rva)
            table = self.offset(lookup or thunk)
            while True:
                value = struct.unpack_from("<Q" if wide else "<I", self.data, table)[0]
                if value == 0:
                    break
                if value & ordinal_flag:
                    result.append((dll, f"#{value & 0xFFFF}"))
                else:
                    result.append((dll, self.cstring((value & 0x7FFFFFFF) + 2)))
                table += entry_size
            at += 20
        return result


def load_allow_list(path):
    """{(DLL, function): (major, minor)} from lines 'DLL FUNCTION VERSION'."""
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if len(words) != 3 or words[0] not in ALLOWED_DLLS.values() or words[2] not in VERSIONS:
                raise SystemExit(f"{path}:{number}: want 'DLL FUNCTION VERSION', got '{line}'")
            key = (words[0], words[1])
            if key in allowed:
                raise SystemExit(f"{path}:{number}: {words[0]} {words[1]} is listed twice")
            allowed[key] = VERSIONS[words[2]]
    return allowed


def version_text(v):
    return f"{v[0]}.{v[1]}"


def check(path, arch, subsystem, allowed, newest_import=None):
    """The findings for one program; empty when it passes."""
    try:
        pe = PE(path)
    except (OSError, PEError, struct.error) as e:
        return [f"{path}: cannot read: {e}"]
    magic, newest = DEMANDS[arch]
    found = []
    if MACHINES.get(pe.machine) != arch:
        found.append(f"{path}: machine {MACHINES.get(pe.machine, hex(pe.machine))}, want {arch}")
    if pe.magic != magic:
        found.append(f"{path}: {'PE32+' if pe.magic == 0x20B else 'PE32'}, want {'PE32+' if magic == 0x20B else 'PE32'}")
    if SUBSYSTEMS.get(pe.subsystem) != subsystem:
        found.append(f"{path}: subsystem {SUBSYSTEMS.get(pe.subsystem, pe.subsystem)}, want {subsystem}")
    for what, v in (("OS version", pe.os_version), ("subsystem version", pe.subsystem_version)):
        bad = v != (4, 0) if arch == "i386" else v > newest
        if bad:
            want = "4.0" if arch == "i386" else f"at most {version_text(newest)}"
            found.append(f"{path}: {what} {version_text(v)}, want {want}")
    if pe.delay_imports:
        found.append(f"{path}: has delay-loaded imports")
    for dll, name in pe.imports:
        short = ALLOWED_DLLS.get(dll.lower())
        if short is None:
            found.append(f"{path}: imports from {dll} ({name})")
            continue
        if name.startswith("#"):
            found.append(f"{path}: imports {dll} ordinal {name[1:]} (by number, not by name)")
            continue
        since = allowed.get((short, name))
        limit = newest_import or newest
        if since is None:
            found.append(f"{path}: imports {short} {name}, which is not in the allow-list")
        elif since > limit:
            found.append(f"{path}: imports {short} {name}, which needs Windows {version_text(since)}")
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--arch", choices=sorted(DEMANDS))
    ap.add_argument("--subsystem", choices=sorted(SUBSYSTEMS.values()))
    ap.add_argument("--allow", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows-imports.txt"))
    ap.add_argument("--newest", choices=sorted(VERSIONS))
    ap.add_argument("--dump", action="store_true")
    ap.add_argument("exe", nargs="+")
    args = ap.parse_args()
    if args.dump:
        for path in args.exe:
            pe = PE(path)
            print(f"{path}: machine {MACHINES.get(pe.machine, hex(pe.machine))} magic {pe.magic:#x} "
                  f"subsystem {SUBSYSTEMS.get(pe.subsystem, pe.subsystem)} os {version_text(pe.os_version)} "
                  f"subsystem-version {version_text(pe.subsystem_version)} timestamp {pe.timestamp}")
            for dll, name in pe.imports:
                print(f"import {dll} {name}")
        return 0
    if not args.arch or not args.subsystem:
        ap.error("--arch and --subsystem are required")
    allowed = load_allow_list(args.allow)
    status = 0
    for path in args.exe:
        found = check(path, args.arch, args.subsystem, allowed, VERSIONS.get(args.newest))
        for line in found:
            print(line, file=sys.stderr)
        if found:
            status = 1
        else:
            print(f"{path}: {args.arch} {args.subsystem}, imports allowed")
    return status


if __name__ == "__main__":
    sys.exit(main())
