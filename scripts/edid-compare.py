#!/usr/bin/env python3
"""Compares the modes `resdat edid` makes of EDIDs with the timings that
`edid-decode -L` lists for the same bytes.

    scripts/edid-compare.py [--resdat PATH] [-v] FILE...   raw EDID files
    scripts/edid-compare.py [--resdat PATH] [-v] --tsv T   lines NAME<TAB>HEX

Every block counts: the base block's timings, the VICs, HDMI VICs, detailed
timings and DisplayID timings of CTA-861 blocks, the timings of DisplayID and
VTB-EXT blocks (but not the VICs of a YCbCr 4:2:0 Video Data Block, which
resdat leaves out with a note). An EDID agrees when resdat offers no timing
that edid-decode does not list (progressive ones, borders folded into the
porches), and every timing that edid-decode lists and resdat leaves out
shares its mode name (width, height and rate within a hertz) with one that
resdat offers, or a note names it dropped by its clock. Prints one line per
EDID that does not agree (with -v, every difference) and the count that
agree; exit 1 when any does not.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

TIMING = re.compile(
    r'^\s+(DMT 0x[0-9a-f]+|IBM|Apple|GTF|CVT|DTD(?:\s*\d+)?|HDMI VIC\s*\d+|VIC\s*\d+|VTDB\s*\d+)'
    r'\s*:\s+(\d+)x(\d+)(i?)\s+([\d.]+) Hz.*?\s([\d.]+) MHz')
# The heading of a data block: the timings of a YCbCr 4:2:0 Video Data
# Block are left out (the board sends RGB; resdat says so in a note).
DATA_BLOCK = re.compile(r'^  (\S.*):$')
H_LINE = re.compile(r'Hfront\s+(-?\d+) Hsync\s+(-?\d+) Hback\s+(-?\d+) Hpol (\w)(?: Hborder (\d+))?')
# Composite sync has no vertical polarity: negative then.
V_LINE = re.compile(r'Vfront\s+(-?\d+) Vsync\s+(-?\d+) Vback\s+(-?\d+)(?: Vpol (\w))?(?: Vborder (\d+))?')


def edid_decode(path):
    """(label, numbers, rate) of every progressive timing edid-decode lists."""
    p = subprocess.run(['edid-decode', '-L', path], capture_output=True, text=True,
                       errors='replace')
    if p.returncode < 0:
        return None  # it crashed: nothing to compare with
    lines = p.stdout.splitlines()
    found = []
    data_block = ''
    for k, line in enumerate(lines):
        d = DATA_BLOCK.match(line)
        if d:
            data_block = d.group(1)
        elif line.startswith('Block ') or not line.startswith(' '):
            data_block = ''
        if data_block == 'YCbCr 4:2:0 Video Data Block':
            continue
        m = TIMING.match(line)
        if not m or k + 2 >= len(lines):
            continue
        hm, vm = H_LINE.search(lines[k + 1]), V_LINE.search(lines[k + 2])
        if m.group(4) or not hm or not vm:
            continue  # interlaced
        w, h = int(m.group(2)), int(m.group(3))
        hb, vb = int(hm.group(5) or 0), int(vm.group(5) or 0)
        hf, hs, hbk = int(hm.group(1)) + hb, int(hm.group(2)), int(hm.group(3)) + hb
        vf, vs, vbk = int(vm.group(1)) + vb, int(vm.group(2)), int(vm.group(3)) + vb
        khz = round(float(m.group(6)) * 1000)
        nums = (khz, w, hf, hs, hbk, h, vf, vs, vbk, hm.group(4) == 'P', vm.group(4) == 'P')
        if min(hf, hs, hbk, vf, vs, vbk) < 0 or hs == 0 or vs == 0:
            continue  # no timing a block can hold: resdat skips it with a note
        found.append((m.group(1), nums, float(m.group(5))))
    return found


def resdat(exe, path):
    """(id, numbers) of every block resdat edid prints, and its notes."""
    p = subprocess.run([exe, 'edid', path], capture_output=True, text=True)
    if p.returncode != 0:
        return None, [p.stderr.strip()]
    blocks, notes = [], []
    cur = None
    for line in p.stdout.splitlines():
        if line.startswith('; '):
            notes.append(line[2:])
        m = re.match(r'\[T\d+:(\d+x\d+x\d+)\]', line)
        if m:
            cur = {'id': m.group(1)}
            blocks.append(cur)
        elif cur is not None and '=' in line:
            k, v = line.split('=', 1)
            cur[k] = v
    modes = []
    for b in blocks:
        khz = round(float(b['hdr'].replace('mHz', '')) * 1000)
        nums = (khz, int(b['had']), int(b['hfp']), int(b['hsp']), int(b['hbp']), int(b['vad']),
                int(b['vfp']), int(b['vsp']), int(b['vbp']), b['hp'] == 'positive',
                b['vp'] == 'positive')
        modes.append((b['id'], nums))
    return modes, notes


def compare(exe, path):
    ref = edid_decode(path)
    if ref is None:
        return ['edid-decode crashed']
    got, notes = resdat(exe, path)
    if got is None:
        return ['refused: ' + ' '.join(notes)]
    diffs = []
    ref_nums = {n for _, n, _ in ref}
    for mid, n in got:
        if n not in ref_nums:
            diffs.append('invented %s %s' % (mid, n))
    got_nums = {n for _, n in got}
    for label, n, rate in ref:
        if n in got_nums:
            continue
        w, h = n[1], n[5]
        same_name = [mid for mid, _ in got
                     if mid.startswith('%dx%dx' % (w, h)) and abs(int(mid.split('x')[2]) - rate) < 1]
        # A formula timing is named by the rate asked for, which may lie more
        # than a hertz from its own: a note that drops this clock will do.
        clock = '(%d.%03d MHz) dropped' % (n[0] // 1000, n[0] % 1000)
        if not same_name and any(note.startswith('%dx%dx' % (w, h)) and clock in note
                                 for note in notes):
            continue
        if not same_name:
            diffs.append('missing %s %dx%d %.3f Hz %s' % (label, w, h, rate, n))
        elif not any(same_name[0] in note and 'dropped' in note for note in notes):
            diffs.append('dropped without a note: %s %dx%d %.3f Hz' % (label, w, h, rate))
    return diffs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--resdat', default=os.path.join(os.path.dirname(__file__), '..', 'build',
                                                     'dev', 'tools', 'resdat', 'resdat'))
    ap.add_argument('--tsv')
    ap.add_argument('-v', action='store_true')
    ap.add_argument('files', nargs='*')
    a = ap.parse_args()
    items = [(f, f) for f in a.files]
    tmp = tempfile.TemporaryDirectory()
    if a.tsv:
        with open(a.tsv) as f:
            for i, line in enumerate(f):
                name, hexs = line.rstrip('\n').split('\t')
                path = os.path.join(tmp.name, '%d.bin' % i)
                with open(path, 'wb') as out:
                    out.write(bytes.fromhex(hexs.strip()))
                items.append((name, path))
    agree = 0
    for name, path in items:
        diffs = compare(a.resdat, path)
        if not diffs:
            agree += 1
            continue
        print('%s: %d difference%s' % (name, len(diffs), '' if len(diffs) == 1 else 's'))
        if a.v:
            for d in diffs:
                print('  ' + d)
    print('%d of %d agree' % (agree, len(items)))
    return 0 if agree == len(items) else 1


if __name__ == '__main__':
    sys.exit(main())
