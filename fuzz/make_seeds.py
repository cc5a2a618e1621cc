#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz harnesses from the fixture images of a build.

usage: fuzz/make_seeds.py FIXTURE_DIR [CORPUS_DIR]

Each disk seed keeps only the non-zero sectors of a volume (or the table sectors of a disk), at
most MAX_SECTORS of them, so seeds stay small; the layout is the one tests/support/fuzz_harnesses.h
describes (16-byte header, then records of a sector number and 512 bytes).
"""
import os
import struct
import sys

MAX_SECTORS = 160


def seed(sector_count, args, sectors):
    out = bytearray(struct.pack('<4I', sector_count, *args))
    for n in sorted(sectors):
        out += struct.pack('<I', n) + sectors[n]
    return bytes(out)


def volume_sectors(img, first, count, limit=MAX_SECTORS):
    """The non-zero sectors of a volume, at most `limit`, with runs of identical sectors cut."""
    picked = {}
    last = None
    repeats = 0
    with open(img, 'rb') as f:
        for n in range(count):
            f.seek((first + n) * 512)
            s = f.read(512)
            if len(s) < 512:
                break
            if not any(s):
                continue
            repeats = repeats + 1 if s == last else 0
            last = s
            if repeats >= 2:
                continue
            picked[n] = s
            if len(picked) >= limit:
                break
    return picked


def sector_at(img, n):
    with open(img, 'rb') as f:
        f.seek(n * 512)
        return f.read(512).ljust(512, b'\0')


def write(corpus, harness, name, data):
    d = os.path.join(corpus, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def table_sectors(img):
    """Sector 0 and every EBR of the disk's extended chains."""
    found = {0: sector_at(img, 0)}
    mbr = found[0]
    for i in range(4):
        e = mbr[446 + 16 * i:462 + 16 * i]
        if e[4] in (0x05, 0x0F):
            base = struct.unpack_from('<I', e, 8)[0]
            link = 0
            for _ in range(64):
                s = sector_at(img, base + link)
                if s[510:512] != b'\x55\xaa':
                    break
                found[base + link] = s
                nxt = None
                for j in range(4):
                    f = s[446 + 16 * j:462 + 16 * j]
                    if f[4] in (0x05, 0x0F):
                        nxt = struct.unpack_from('<I', f, 8)[0]
                if nxt is None:
                    break
                link = nxt
    return found


def gpt_sectors(img):
    """The protective MBR, both GPT headers and both entry arrays (the 33 sectors at each end)."""
    total = os.path.getsize(img) // 512
    found = {}
    for n in list(range(0, 34)) + list(range(total - 33, total)):
        s = sector_at(img, n)
        if any(s):
            found[n] = s
    return found


def main():
    fixtures = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), 'corpus')
    p = lambda name: os.path.join(fixtures, name)
    size = lambda name: os.path.getsize(p(name)) // 512

    # FAT volumes: (image, first sector, sectors, width 0/1/2 = 12/16/32, folder ref, file size)
    fats = [
        ('floppy144.img', 0, size('floppy144.img'), 0, 3, 5000, 'floppy144'),
        ('fat12.img', 0, size('fat12.img'), 0, 2, 1000, 'fat12'),
        ('fat16.img', 0, size('fat16.img'), 1, 3, 1000, 'fat16'),
        ('fat32.img', 0, size('fat32.img'), 2, 3, 70000, 'fat32'),
        ('mbr_disk.img', 2048, 81920, 2, 3, 70000, 'mbr_fat32'),
        ('mbr_disk.img', 231424, 61440, 1, 3, 100, 'mbr_fat16_deleted'),
        ('legacy_disk.img', 64323, 32067, 0, 2, 100, 'legacy_fat12'),
        ('hostile_fat16.img', 0, size('hostile_fat16.img'), 1, 100, 10000, 'hostile_fat16'),
    ]
    for img, first, count, width, ref, fsize, name in fats:
        if not os.path.exists(p(img)):
            continue
        write(corpus, 'fat', 'seed-' + name,
              seed(count, (width, ref, fsize), volume_sectors(p(img), first, count)))

    disks = (('mbr_disk.img', 0), ('legacy_disk.img', 1), ('hostile_ebr_loop.img', 0),
             ('hostile_ebr_outside.img', 0), ('hostile_many_parts.img', 1))
    for img, spt in disks:
        if not os.path.exists(p(img)):
            continue
        tables = table_sectors(p(img))
        for harness in ('partitions', 'drive_list'):
            write(corpus, harness, 'seed-' + img.split('.')[0],
                  seed(size(img), (0, spt, 0), tables))

    gpts = ('gpt_disk.img', 'gpt_primary_bad.img', 'gpt_hybrid.img', 'gpt_backup_other.img',
            'gpt_hostile_entry_size.img', 'gpt_hostile_count.img', 'gpt_hostile_array.img',
            'gpt_hostile_entries.img')
    for img in gpts:
        if not os.path.exists(p(img)):
            continue
        tables = gpt_sectors(p(img))
        for harness in ('partitions', 'drive_list', 'gpt'):
            write(corpus, harness, 'seed-' + img.split('.')[0], seed(size(img), (0, 0, 0), tables))

    boots = [n for n in sorted(os.listdir(fixtures)) if n.startswith(('boot_', 'ebr_'))]
    for n in boots:
        with open(p(n), 'rb') as f:
            write(corpus, 'boot_sector', 'seed-' + n.split('.')[0], f.read())

    for img in ('ntfs_main.img', 'ntfs_comp.img'):
        if not os.path.exists(p(img)):
            continue
        boot = sector_at(p(img), 0)
        spc = boot[0x0D]
        mft = struct.unpack_from('<Q', boot, 0x30)[0] * spc
        mirror = struct.unpack_from('<Q', boot, 0x38)[0] * spc
        total = size(img)
        picked = {0: boot, total - 1: sector_at(p(img), total - 1)}
        for n in list(range(mft, mft + 2 * 128)) + list(range(mirror, mirror + 8)):
            sec = sector_at(p(img), n)
            if any(sec):
                picked[n] = sec
        others = volume_sectors(p(img), 0, total, limit=400)
        extra = [n for n in sorted(others) if n not in picked][:120]
        for n in extra:
            picked[n] = others[n]
        # arg1: the root folder's record; arg2: a file size of a few clusters.
        write(corpus, 'ntfs', 'seed-' + img.split('.')[0], seed(total, (0, 5, 20000), picked))

    # exFAT: the boot regions whole (their checksum covers every sector), then the first
    # non-zero sectors (FAT, bitmap, up-case table, folders, some data); a second seed with the
    # main boot sector wiped mounts from the backup. arg1: a folder's reference.
    img = 'exfat_main.img'
    if os.path.exists(p(img)):
        total = size(img)
        picked = {n: sector_at(p(img), n) for n in range(24)}
        for n, sec in volume_sectors(p(img), 24, total - 24, limit=180).items():
            picked[24 + n] = sec
        write(corpus, 'exfat', 'seed-exfat_main', seed(total, (0, 1, 20000), picked))
        wiped = dict(picked)
        del wiped[0]
        write(corpus, 'exfat', 'seed-exfat_wiped', seed(total, (1, 3, 5000), wiped))

    # ext: the first non-zero sectors (superblock, group descriptors, bitmaps, the start of the
    # inode tables, folders, the journal's start); ext4_frag adds an extent tree of depth 2, and
    # a copy with the first superblock wiped mounts from the backup. arg1: the root's first
    # folder's inode.
    for img, ino in (('ext2_1k.img', 12), ('ext4_frag.img', 12), ('ext4_4k.img', 12)):
        if not os.path.exists(p(img)):
            continue
        total = size(img)
        picked = volume_sectors(p(img), 0, total, limit=400)
        name = img.split('.')[0]
        write(corpus, 'ext', 'seed-' + name, seed(total, (0, ino, 20000), picked))
        if img == 'ext2_1k.img':
            # Group 1's superblock copy and descriptors (1 KiB blocks: block 8193 on).
            sb = sector_at(p(img), 2) + sector_at(p(img), 3)
            first, per_group = struct.unpack_from('<I', sb, 0x14)[0], struct.unpack_from('<I', sb, 0x20)[0]
            spb = 2 << struct.unpack_from('<I', sb, 0x18)[0]
            backup = (first + per_group) * spb
            wiped = {n: s for n, s in picked.items() if n not in (2, 3)}
            for n in range(backup, backup + 2 * spb):
                wiped[n] = sector_at(p(img), n)
            write(corpus, 'ext', 'seed-' + name + '_wiped', seed(total, (1, ino, 5000), wiped))

    # LZNT1: stored units from the compressed fixture (sectors that begin with a compressed
    # chunk header), and small hand-made units.
    units = []
    comp = p('ntfs_comp.img')
    if os.path.exists(comp):
        with open(comp, 'rb') as f:
            data = f.read()
        n = 0
        while n * 512 < len(data) and len(units) < 3:
            head = struct.unpack_from('<H', data, n * 512)[0]
            if head & 0xF000 == 0xB000 and (head & 0xFFF) > 16:
                units.append(data[n * 512:(n + 16) * 512])
                n += 16
            else:
                n += 1
    # literal 'a', then a back reference of distance 1 and length 10; then a zero header.
    units.append(struct.pack('<H', 0xB003) + bytes([0x02, ord('a'), 0x07, 0x00]) + b'\0\0')
    # an uncompressed chunk: 4096 bytes whatever the size field says
    units.append(struct.pack('<H', 0x3FFF) + bytes(range(256)) * 16)
    for i, u in enumerate(units):
        write(corpus, 'lznt1', 'seed-unit%d' % i, struct.pack('<2I', 65536, 65536) + u)

    # The deep scan over a quick-formatted FAT32 volume: its new boot sector and the old folders'
    # clusters, with some of the files' data between them.
    img = 'fat_unfmt.img'
    if os.path.exists(p(img)):
        picked = {0: sector_at(p(img), 0)}
        for n, sec in volume_sectors(p(img), 1292, 4000, limit=400).items():
            picked[1292 + n] = sec
        write(corpus, 'deep_scan', 'seed-fat_unfmt', seed(min(size(img), 65536), (0, 0, 0), picked))

    # Run lists: unit of 16 sectors; a stored unit, a sparse unit, plain runs.
    write(corpus, 'run_list', 'seed-units',
          struct.pack('<I', 16) + struct.pack('<8I', 100, 5, 100, 11, 0, 16, 200, 40))

    # Names: a width byte, the name, a NUL and a mask; one seed per kind of character the screen
    # treats apart, each beside narrow letters and at a column edge.
    names = {
        'wide': (12, 'Фото 写真 東京タワー 2024.jpg', '*東京*'),
        'wide_edge': (5, 'ab東京', 'AB*'),
        'emoji': (9, '\U0001F389 party \U0001F382.png', '*party*'),
        'combining': (6, 'e\u0301te\u0301 cafe\u0301\u0302\u0303\u0304', 'É*'),
        'mark_first': (4, '\u0301\u0302name', '*'),
        'controls': (10, 'a\x01b\x1b[31mc\x7fd\te', '*'),
        'c1': (8, 'a\u0085b\u009bc\u0090d', 'A?B*'),
        'bidi': (20, 'invoice\u202egnp.exe\u202c \u2066x\u2069', '*.exe*'),
        'unassigned': (7, 'x\u0378y\U000E0080z\uFFFF\U0010FFFF', '*'),
        'arabic_korean': (15, 'تقرير المبيعات 한국어 폴더', '*폴더'),
        'zero_width': (0, 'abc', ''),
    }
    for label, (width, name, mask) in names.items():
        data = bytes([width]) + name.encode('utf-8', 'surrogatepass') + b'\0' + mask.encode()
        write(corpus, 'names', 'seed-' + label, data)
    # Bytes that are not UTF-8: surrogate halves (CESU), an overlong "/", a lone continuation,
    # truncated sequences, past U+10FFFF, FE and FF.
    raw = {
        'surrogates': b'a\xed\xa0\x80b\xed\xbf\xbfc\xed\xa0\xbd\xed\xb8\x80',
        'invalid': b'\xc0\xaf\x80x\xe6\x9d\xf0\x9f\x8e\xf4\x90\x80\x80\xfe\xffy\xc3',
    }
    for label, name in raw.items():
        write(corpus, 'names', 'seed-' + label, bytes([6]) + name + b'\0' + name + b'*')


if __name__ == '__main__':
    main()
