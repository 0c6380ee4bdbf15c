#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets from the project's own
fixtures: the kit data files, the written golden files, the sample
registry files and dialog scripts. Run from anywhere; rewrites corpus/."""
import os
import re
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def read(rel):
    with open(os.path.join(ROOT, rel), 'rb') as f:
        return f.read()


def put(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


KITS = ['sample/interactive/system32/RADUDIVA.DAT', 'sample/unattended/system32/RIDURIDE.DAT']
GOLDEN = ['tests/timing_db/golden/radudiva_written.dat', 'tests/timing_db/golden/riduride_written.dat']

SMALL = (b'BusType = "PCI" ; quoted\nMemAddr=\tA000\nDefMode = 640x480x60\nMemSize = 4 ; four\n'
         b'MemConfig = 1\n\n[M0]\nname=Generic\ntiming0 = T1:640x480x60\ntiming1 = t2:800X600x72\n\n'
         b'[T1:640x480x60] trailing\nhdr=25.175mHz\nhp=negative\nvlr=60Hz\n\n'
         b'[T2:800x600x72]\nhdr=50mHz\n; comment in a body\nvlr=72Hz\n')


def reader_seeds():
    for target in ('reader_interactive', 'reader_unattended'):
        for rel in KITS + GOLDEN:
            data = read(rel)
            name = os.path.basename(rel).lower()
            put(target, name, data)
            # The kit files with the other kit's required settings.
            if b'MemConfig' not in data:
                put(target, name + '.memconfig', data.replace(b'MemSize=', b'MemConfig=1\nMemSize='))
            # The same file with LF line ends.
            lf = data.replace(b'\r\n', b'\n')
            if lf != data:
                put(target, name + '.lf', lf)
        put(target, 'small.dat', SMALL)
        put(target, 'long_lines.dat', SMALL + b'\n[T3:1024x768x60]\n' + b'x' * 255 + b'\n' +
            b'y' * 600 + b'\n')
        put(target, 'ctrl_z.dat', SMALL.replace(b'[T2', b'\x1a[T2'))
        # A body just beyond the block buffer of 5120 bytes; also lets the
        # fuzzer make inputs that long.
        put(target, 'oversized_body.dat', SMALL + b'\n[T4:1x1x1]\n' + (b'z' * 99 + b'\n') * 52)


def blocks(data):
    """(body, line rate) of every timing section of a data file."""
    text = data.replace(b'\r\n', b'\n')
    for m in re.finditer(rb'^\[T[^\n]*\n((?:[^\n]+\n)*)', text, re.M):
        body = m.group(1)
        rate = re.search(rb'vlr\s*=\s*(\d+)', body)
        yield body, int(rate.group(1)) if rate else 0


def timing_seeds():
    pairs = [('timing_block_interactive', KITS[0]), ('timing_block_unattended', KITS[1])]
    for target, rel in pairs:
        seen = set()
        for i, (body, rate) in enumerate(blocks(read(rel))):
            if body in seen:
                continue
            seen.add(body)
            for vref in (0, rate, rate + 1):
                put(target, 'block%d_vref%d' % (i, vref), bytes([vref & 0xff, vref >> 8]) + body)
            if len(seen) >= 6:
                break
        put(target, 'short_block', b'\x3c\x00hdr=1.15mHz\nhsp=-2147483649\nhp =positive\n')


def regfile_seeds():
    for kit in ('interactive', 'unattended'):
        put('regfile', kit + '.reg', read('sample/%s/registry.reg' % kit))
    put('regfile', 'forms.reg',
        b'\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n; comment\r\n'
        b'[HKEY_LOCAL_MACHINE\\A]\r\n@="default \\"quoted\\" \\\\"\r\n'
        b'"Bin"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,\\\r\n'
        b'  19,1a\r\n"Multi"=hex(7):61,00,00\r\n"Q"=hex(b):01,00,00,00,00,00,00,00\r\n'
        b'"odd"=hex(4):01,02\r\n"D"=dword:ffffffff\r\n\r\n[hkey_local_machine\\a]\r\n"bin"=hex:\r\n')
    put('regfile', 'empty.reg', b'')
    # Changes through the model's calls after the marker: a new key, values
    # of several types, a deletion.
    ops = b''
    for op, arg in ((0, b'SOFTWARE\\Krand'), (1, b'Name=text'), (4, b'Bin=\x00\x01\r\n'),
                    (7, b'"quoted\\"=x'), (2, b'Name')):
        ops += bytes([op, len(arg)]) + arg
    put('regfile', 'changes.reg', read('sample/unattended/registry.reg') + b'\0OPS' + ops)


def hive_seeds():
    """Hives written by the test hive generator (no hivex needed here): the
    driver key under ControlSet002 with Select\\Current = 2, the same without
    Select, an empty hive, and a dirty one."""
    import struct
    import sys
    sys.path.insert(0, os.path.join(ROOT, 'tests', 'platform', 'registry'))
    import make_hive
    Key = make_hive.Key

    def dword(v):
        return struct.pack('<I', v)

    def sz(s):
        return (s + '\0').encode('utf-16-le')

    device0 = Key('Device0', [
        ('Device Description', 1, sz('Krand graphics accelerator (Zulvo)')),
        ('InstalledDisplayDrivers', 7, 'krand\0\0'.encode('utf-16-le')),
        ('DefaultSettings.XResolution', 4, dword(800)),
        ('DefaultSettings.YResolution', 4, dword(600)),
        ('DefaultSettings.VRefresh', 4, dword(60)),
        ('DefaultSettings.Flags', 4, dword(0)),
        ('', 1, sz('default')),
    ])

    def system(select):
        sets = [Key('ControlSet001', [], [Key('Services')]),
                Key('ControlSet002', [], [Key('Services', [], [
                    Key('krand', [('Start', 4, dword(1))], [device0])])])]
        if select:
            sets.append(Key('Select', [('Current', 4, dword(2)), ('Default', 4, dword(2))]))
        return Key('ROOT', [], sets)

    put('hive', 'system', make_hive.build_hive(system(True)))
    put('hive', 'noselect', make_hive.build_hive(system(False)))
    put('hive', 'empty', make_hive.build_hive(Key('ROOT')))
    put('hive', 'dirty', make_hive.build_hive(Key('ROOT'), dirty=True))
    # The in-process target: hives of format 1.3 (lf lists, big data in one
    # cell) and 1.5 (lh lists, db records), one with a big value beside the
    # driver's; small, as the target's speed goes with the input's size.
    for minor in (3, 5):
        put('hive_own', 'system-1.%d' % minor, make_hive.build_hive(system(True), minor=minor))
        put('hive_own', 'empty-1.%d' % minor, make_hive.build_hive(Key('ROOT'), minor=minor))
    put('hive_own', 'noselect-1.5', make_hive.build_hive(system(False), minor=5))
    big = bytes((i * 7 + (i >> 9)) & 0xff for i in range(16400))
    device0.values.append(('ProductPolicy', 3, big))
    put('hive_own', 'system-big-1.5', make_hive.build_hive(system(True), minor=5))


def hive_log_seeds():
    """A hive and its two logs in one input (hive_log_fuzz.cpp: flags, the
    hive's and the first log's lengths, the three files), written by the
    test hive generator from small hives: the old format with one log and
    with two, the new with entries in both logs, torn, a hive whose base
    block is broken, and a clean hive."""
    import struct
    import sys
    sys.path.insert(0, os.path.join(ROOT, 'tests', 'platform', 'registry'))
    import make_hive
    from make_hive import Key, base_block, dirty_blocks, log_entry, new_log, old_log

    def dword(v):
        return struct.pack('<I', v)

    def tree(flags, added=False):
        dev = Key('Device0', [('DefaultSettings.XResolution', 4, dword(800)),
                              ('DefaultSettings.Flags', 4, dword(flags)),
                              ('Name', 1, 'Krand\0'.encode('utf-16-le'))])
        services = [Key('krand', [('Start', 4, dword(1))], [dev])]
        if added:
            services.append(Key('Added', [('Start', 4, dword(3)), ('Big', 3, bytes(5000))]))
        return Key('ROOT', [], [Key('ControlSet001', [], [Key('Services', [], services)]),
                                Key('Select', [('Current', 4, dword(1))])])

    def pack(flags, hive, first, second=b''):
        return bytes([flags]) + struct.pack('<II', len(hive), len(first)) + hive + first + second

    t0, t1 = make_hive.FILETIME + 10**7, make_hive.FILETIME + 2 * 10**7
    before = base_block(make_hive.build_hive(tree(0)), seq1=5, seq2=5, time=t0)
    mid = base_block(make_hive.build_hive(tree(1)), seq1=5, seq2=5, time=t0)
    after = base_block(make_hive.build_hive(tree(1, True)), seq1=5, seq2=5, time=t0)
    dirty = base_block(before, seq1=6, seq2=5, time=t1, bins=len(after) - 4096)
    log = old_log(base_block(after, seq1=6, seq2=6, time=t1), dirty_blocks(before, after))
    older = old_log(base_block(mid, seq1=4, seq2=4, time=t0), dirty_blocks(before, mid))
    put('hive_log', 'old-log1', pack(0, dirty, log, older))
    put('hive_log', 'old-log2', pack(0, dirty, older, log))
    put('hive_log', 'old-single', pack(2, dirty, old_log(
        base_block(after, seq1=6, seq2=6, time=t1), dirty_blocks(before, after), 2)))
    broken = bytearray(base_block(before, seq1=6, seq2=5, time=make_hive.FILETIME,
                                  bins=len(after) - 4096))
    broken[0x1FC] ^= 1
    put('hive_log', 'old-checksum', pack(0, bytes(broken), old_log(
        base_block(after, seq1=6, seq2=6, time=make_hive.FILETIME), dirty_blocks(before, after))))
    e10 = log_entry(10, mid, dirty_blocks(before, mid))
    e11 = log_entry(11, after, dirty_blocks(mid, after))
    marked = base_block(before, seq1=11, seq2=10)
    put('hive_log', 'new', pack(0, marked, new_log(after, 11, [e11]), new_log(mid, 10, [e10])))
    put('hive_log', 'new-one-log', pack(1, marked, new_log(after, 10, [e10, e11])))
    torn = bytearray(e11)
    torn[600] ^= 0xFF  # a sector of its pages not written
    put('hive_log', 'new-torn', pack(0, marked, new_log(after, 11, [bytes(torn)]),
                                     new_log(mid, 10, [e10, log_entry(3, before, [0])])))
    put('hive_log', 'new-checksum', pack(1, bytes(broken), new_log(after, 11, [e11]),
                                         new_log(mid, 10, [e10])))
    put('hive_log', 'clean', pack(0, before, log, older))


def script_seeds():
    put('dialog_script', 'readme.txt', b'dblclick "Marlox 15"\nclick 105\nclick 1\n')
    put('dialog_script', 'cancel.txt', b'# comment\nclick 2\ncancel\nstate\nclick 2\nok\n')
    put('dialog_script', 'boxes.txt',
        b'select Generic\r\nclick 1\nok\nhelp\ndblclick "a \\"b\\" \\\\ c"\nclick -1\n'
        b'click 65535\nclose\n')


def edid_block(descriptors, established=b'\x21\x08\x00', standard=b'\xd1\xc0\x81\x80',
               revision=3, extensions=0):
    """An EDID base block with its checksum; descriptors are 18 bytes each."""
    b = bytearray(128)
    b[0:8] = b'\x00\xff\xff\xff\xff\xff\xff\x00'
    b[8:10] = b'\x10\xac'
    b[18], b[19] = 1, revision
    b[35:38] = established
    b[38:54] = (standard + b'\x01' * 16)[:16]
    descriptors = (descriptors + [b'\x00\x00\x00\x10' + bytes(14)] * 4)[:4]
    for k, d in enumerate(descriptors):
        b[54 + 18 * k:72 + 18 * k] = d
    b[126] = extensions
    b[127] = (-sum(b[:127])) & 0xff
    return bytes(b)


def dtd(khz, ha, hss, hse, ht, va, vss, vse, vt, flags):
    ho, hw, hb, vo, vw, vb = hss - ha, hse - hss, ht - ha, vss - va, vse - vss, vt - va
    c = khz // 10
    return bytes([c & 0xff, c >> 8, ha & 0xff, hb & 0xff, (ha >> 8) << 4 | hb >> 8, va & 0xff,
                  vb & 0xff, (va >> 8) << 4 | vb >> 8, ho & 0xff, hw & 0xff,
                  (vo & 15) << 4 | (vw & 15),
                  (ho >> 8) << 6 | (hw >> 8) << 4 | (vo >> 4) << 2 | vw >> 4, 0, 0, 0, 0, 0, flags])


def edid_seeds():
    name = b'\x00\x00\x00\xfc\x00Krand 22W\n   '
    typical = edid_block([dtd(148500, 1920, 2008, 2052, 2200, 1080, 1084, 1089, 1125, 0x1e),
                          dtd(50000, 800, 856, 976, 1040, 600, 637, 643, 666, 0x1e), name])
    put('edid', 'typical.bin', typical)
    put('edid', 'with_extension.bin',
        edid_block([dtd(74250, 1920, 2008, 2052, 2200, 540, 542, 547, 562, 0x9e), name],
                   b'\xff\xff\x80', b'\x81\x00\x81\x40\x81\xc0', 2, 1) + bytes(128))
    # EDID 1.4: range limits asking for CVT, CVT codes, established timings
    # III, six more standard timings; a CTA-861 block with detailed timings.
    range_cvt = b'\x00\x00\x00\xfd\x00\x32\x4b\x1e\x53\x1e\x04\x11\x44\x00\xff\x0f\x21\x05'
    cvt_codes = b'\x00\x00\x00\xf8\x00\x01\x1f\x28\x7f\x7f\x10\x0a\x2b\x1c\x28\x7f\x1c\x21'
    est3 = b'\x00\x00\x00\xf7\x00\x0a\xff\xff\xff\xff\xff\xf0' + bytes(6)
    more_std = b'\x00\x00\x00\xfa\x00\x8b\xc0\xa9\x40\x31\x0a' + b'\x01' * 6 + b'\x0a'
    cta = bytearray(128)
    cta[0:4] = b'\x02\x03\x07\x42'
    cta[4:7] = b'\x42\x10\x04'
    for k, d in enumerate([dtd(74250, 1280, 1390, 1430, 1650, 720, 725, 730, 750, 0x1e),
                           dtd(27000, 720, 736, 798, 858, 480, 489, 495, 525, 0x18)]):
        cta[7 + 18 * k:25 + 18 * k] = d
    cta[127] = (-sum(cta[:127])) & 0xff
    put('edid', 'every_kind.bin',
        edid_block([range_cvt, cvt_codes, est3, more_std], b'\xff\xff\x80',
                   b'\x61\x4c\xa9\xc0\x31\x0a\x81\x8a', 4, 1) + bytes(cta))
    ext_seeds(name)
    hexdump = b''.join(b' '.join(b'%02x' % c for c in typical[i:i + 16]) + b'\n'
                       for i in range(0, 128, 16))
    put('edid', 'edid_decode.txt', b'edid-decode (hex):\n\n' + hexdump + b'\n----------------\n')
    put('edid', 'xrandr.txt', b'HDMI-1 connected\n\tEDID: \n' +
        b''.join(b'\t\t' + typical[i:i + 16].hex().encode() + b'\n' for i in range(0, 128, 16)) +
        b'\tBorder: 0 0 0 0\n')


def checksummed(b):
    b = bytearray(b)
    b[127] = (-sum(b[:127])) & 0xff
    return bytes(b)


def cta_block(data_blocks, dtds):
    """A CTA-861 block (revision 3): its data blocks, then its descriptors."""
    e = bytearray(128)
    e[0:2] = b'\x02\x03'
    data = b''.join(data_blocks)
    e[4:4 + len(data)] = data
    e[2], e[3] = 4 + len(data), 0x40
    at = e[2]
    for d in dtds:
        e[at:at + 18] = d
        at += 18
    return checksummed(e)


def data_block(tag, payload, ext=None):
    if ext is not None:
        payload = bytes([ext]) + payload
    return bytes([tag << 5 | len(payload)]) + payload


def le(v, n):
    return bytes((v >> (8 * i)) & 0xff for i in range(n))


def did_detailed(units, ha, hss, hse, ht, va, vss, vse, vt, hpos, vpos, flags):
    """A DisplayID Type I or VII detailed timing (20 bytes)."""
    return (le(units - 1, 3) + bytes([flags]) + le(ha - 1, 2) + le(ht - ha - 1, 2) +
            le((hss - ha - 1) | (0x8000 if hpos else 0), 2) + le(hse - hss - 1, 2) +
            le(va - 1, 2) + le(vt - va - 1, 2) + le((vss - va - 1) | (0x8000 if vpos else 0), 2) +
            le(vse - vss - 1, 2))


def did_formula(flags, w, h, r, seven=False):
    return bytes([flags]) + le(w - 1, 2) + le(h - 1, 2) + le(r - 1, 2 if seven else 1)


def displayid_block(version, blocks):
    """A DisplayID section in an extension block, both checksums set."""
    e = bytearray(128)
    data = b''.join(bytes([tag, rev, len(p)]) + p for tag, rev, p in blocks)
    e[0:5] = bytes([0x70, version, len(data), 0x04 if version >= 0x20 else 0x03, 0])
    e[5:5 + len(data)] = data
    e[5 + len(data)] = (-sum(e[1:5 + len(data)])) & 0xff
    return checksummed(e)


def ext_seeds(name):
    """Whole EDIDs with extension blocks: CTA-861 data blocks, DisplayID 1.3
    and 2.0 (in several blocks), VTB-EXT, a block map."""
    base_dtd = dtd(148500, 1920, 2008, 2052, 2200, 1080, 1084, 1089, 1125, 0x1e)
    tv720 = dtd(74250, 1280, 1390, 1430, 1650, 720, 725, 730, 750, 0x1e)

    def whole(blocks):
        return edid_block([base_dtd, name], extensions=len(blocks)) + b''.join(blocks)

    hdmi = bytes([0x03, 0x0c, 0x00, 0x10, 0x00, 0x80, 0x3c, 0xe0, 0x10, 0x10, 0x20, 0x20, 0x00,
                  0xa0, 1, 2, 3, 4, 5])
    t7 = b'\x02' + did_detailed(1306206, 3840, 3848, 3880, 3920, 2160, 2300, 2308, 2314, True,
                                False, 0x04)
    t10 = b'\x00' + did_formula(0x02, 2560, 1440, 165) + did_formula(0x03, 3440, 1440, 100)
    tv = cta_block([data_block(2, bytes([0x90, 1, 2, 3, 4, 5, 0x11, 0x13, 0x1f, 0x5f, 0x61, 0xc2])),
                    data_block(3, hdmi), data_block(7, b'\x61\x10', 0x0e),
                    data_block(7, b'\x10\x81\x13', 0x0d), data_block(7, b'\x04', 0x08)], [tv720])
    put('edid', 'cta_data_blocks.bin', whole([tv]))
    put('edid', 'cta_displayid.bin', whole([cta_block(
        [data_block(7, t7, 0x22), data_block(7, b'\x00\x04\x52\x0f', 0x23),
         data_block(7, t10, 0x2a)], [])]))
    t1 = (did_detailed(130621, 3840, 3848, 3880, 3920, 2160, 2300, 2308, 2314, True, False, 0x84) +
          did_detailed(7425, 1920, 2008, 2052, 2200, 1080, 1084, 1094, 1124, True, True, 0x14))
    t2 = bytes([0x9f, 0x0f, 0x00, 0x0c, 0x63, 0x3e, 0x4f, 0x57, 0x02, 0x1b, 0x03])
    t3 = bytes([0x04, 0xef, 0x3b, 0x15, 0x9f, 0x3b])
    t5 = b'\x00\x00' + le(2559, 2) + le(1439, 2) + bytes([143])
    t6 = bytes([0x13, 0x44, 0x02, 0x7f, 0x87, 0x37, 0x84, 0xcf, 0x0f, 0x22, 0x2b, 0x2c, 0x03, 0x04])
    did13 = displayid_block(0x13, [(0x03, 0, t1), (0x04, 0, t2), (0x05, 0, t3),
                                   (0x06, 0x40, b'\x10\x1f'), (0x07, 0, b'\x08' + bytes(3) +
                                                                b'\x44' + bytes(5)),
                                   (0x08, 0, b'\x18\x00\x88' + bytes(5))])
    did13b = displayid_block(0x13, [(0x11, 0, t5), (0x13, 0, t6),
                                    (0x81, 0, data_block(2, b'\x5f\x10'))])
    put('edid', 'displayid13.bin', whole([did13, did13b]))
    t9 = (did_formula(0x00, 1920, 1200, 60) + did_formula(0x01, 1680, 1050, 60) +
          did_formula(0x02, 1366, 768, 60))
    t10b = bytearray(did_formula(0x03, 1920, 1080, 360, True) +
                     did_formula(0x13, 2560, 1080, 120, True) +
                     did_formula(0x0b, 1600, 900, 240, True))
    t10b[6] = 0x01 | 2 << 2 | 1 << 5
    did20 = displayid_block(0x20, [
        (0x22, 0, did_detailed(1306206, 3840, 3848, 3880, 3920, 2160, 2300, 2308, 2314, True,
                               False, 0x84)),
        (0x23, 0x40, b'\x10\x61'), (0x23, 0x08, b'\x52\x00\x55\x00'), (0x24, 0, t9),
        (0x32, 0x10, bytes(t10b))])
    put('edid', 'displayid20.bin', whole([did20]))
    vtb = bytearray(128)
    vtb[0:5] = bytes([0x10, 0x01, 1, 2, 3])
    vtb[5:23] = dtd(108000, 1280, 1328, 1440, 1688, 1024, 1025, 1028, 1066, 0x1e)
    vtb[23:35] = bytes([0x7f, 0x10, 0x08, 0x0d, 0x14, 0x09, 0x81, 0x00, 0xa9, 0x05, 0x45, 0x40])
    put('edid', 'vtb.bin', whole([checksummed(vtb)]))
    block_map = checksummed(bytes([0xf0, 0x02, 0x02]) + bytes(125))
    more_std = b'\x00\x00\x00\xfa\x00\x81\x80' + b'\x01' * 10 + b'\x0a'
    put('edid', 'block_map.bin', whole([
        block_map,
        cta_block([data_block(2, b'\x04')],
                  [dtd(27000, 720, 736, 798, 858, 480, 489, 495, 525, 0x18)]),
        cta_block([], [dtd(297000, 3840, 4016, 4104, 4400, 2160, 2168, 2178, 2250, 0x1e),
                       more_std])]))


def modeline_seeds():
    put('modeline', 'cvt.txt',
        b'# 1920x1080 59.96 Hz (CVT 2.07M9) hsync: 67.16 kHz; pclk: 173.00 MHz\n'
        b'Modeline "1920x1080_60.00"  173.00  1920 2048 2248 2576  1080 1083 1088 1120 -hsync +vsync\n')
    put('modeline', 'bare.txt', b'640x480 25.175 640 656 752 800 480 490 492 525 -HSync -VSync')
    put('modeline', 'flags.txt', b'"x" .5 8 8 9 9 1 1 2 2 +vsync +hsync Interlace')


if __name__ == '__main__':
    shutil.rmtree(os.path.join(HERE, 'corpus'), ignore_errors=True)
    reader_seeds()
    timing_seeds()
    regfile_seeds()
    script_seeds()
    hive_seeds()
    hive_log_seeds()
    edid_seeds()
    modeline_seeds()
