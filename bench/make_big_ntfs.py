#!/usr/bin/env python3
"""Writes a sparse 2 GiB NTFS volume whose MFT holds 1,000,000 file records, for the memory
benchmark. No tool makes a million files in reasonable time, so the volume is composed directly:
a boot sector (and its copy in the last sector), record 0 mapping one contiguous MFT of 1,000,000
1 KiB records, the root folder (record 5), 2,000 folders D0000..D1999 in the root (records 12 to
2011) and files F<number>.TXT spread evenly over those folders, every 20th of them deleted. Each
record carries a standard-information, a file-name (Win32 and DOS name space) and a small
resident data attribute, with a proper update sequence. Only the MFT region is written; the
rest of the file stays a hole.

With FOLDERS given, the files are spread over that many folders instead: make_big_ntfs.py OUT
50013 1 makes one folder D0000 of 50,000 files, for the folder-pages benchmark.

Usage: make_big_ntfs.py OUTPUT [RECORDS [FOLDERS]]
"""
import struct
import sys

SECTOR = 512
SPC = 8                      # 4 KiB clusters
CLUSTER = SECTOR * SPC
RECORD = 1024
VOLUME_BYTES = 2 << 30
MFT_LCN = 16
FOLDERS = 2000
FIRST_FOLDER = 12
ROOT = 5
NTFS_TIME = 132_000_000_000_000_000  # a day in 2019


def boot_sector(volume_sectors, mft_lcn, mirror_lcn):
    b = bytearray(SECTOR)
    b[0:3] = b"\xeb\x52\x90"
    b[3:11] = b"NTFS    "
    struct.pack_into("<HB", b, 11, SECTOR, SPC)
    struct.pack_into("<B", b, 21, 0xF8)
    struct.pack_into("<HHI", b, 24, 63, 255, 0)
    struct.pack_into("<Q", b, 40, volume_sectors - 1)
    struct.pack_into("<QQ", b, 48, mft_lcn, mirror_lcn)
    struct.pack_into("<b", b, 64, -10)   # 2^10-byte file records
    struct.pack_into("<b", b, 68, 1)
    struct.pack_into("<Q", b, 72, 0x4B56424947)
    b[510:512] = b"\x55\xaa"
    return b


def attribute_resident(kind, value, attr_id, indexed=0):
    length = (0x18 + len(value) + 7) & ~7
    a = bytearray(length)
    struct.pack_into("<IIBBHHH", a, 0, kind, length, 0, 0, 0x18, 0, attr_id)
    struct.pack_into("<IHBB", a, 0x10, len(value), 0x18, indexed, 0)
    a[0x18:0x18 + len(value)] = value
    return a


def file_name_value(parent, name, size, folder):
    units = name.encode("utf-16-le")
    v = bytearray(66 + len(units))
    struct.pack_into("<Q", v, 0, parent | (1 << 48))
    struct.pack_into("<QQQQ", v, 8, NTFS_TIME, NTFS_TIME, NTFS_TIME, NTFS_TIME)
    struct.pack_into("<QQ", v, 40, (size + 7) & ~7, size)
    struct.pack_into("<I", v, 56, 0x10000000 if folder else 0x20)
    struct.pack_into("<BB", v, 64, len(name), 3)
    v[66:] = units
    return v


def record(attrs, flags):
    r = bytearray(RECORD)
    r[0:4] = b"FILE"
    struct.pack_into("<HHQHHHH", r, 4, 0x30, 3, 0, 1, 1, 0x38, flags)
    at = 0x38
    for a in attrs:
        r[at:at + len(a)] = a
        at += len(a)
    struct.pack_into("<I", r, at, 0xFFFFFFFF)
    struct.pack_into("<II", r, 0x18, at + 8, RECORD)
    return r


def fix_up(r, usn=1):
    # The update sequence: the last word of each 512-byte block goes to the array, the sequence
    # number takes its place.
    struct.pack_into("<H", r, 0x30, usn)
    for j in (1, 2):
        end = j * SECTOR - 2
        r[0x30 + 2 * j:0x30 + 2 * j + 2] = r[end:end + 2]
        struct.pack_into("<H", r, end, usn)
    return r


def standard_information():
    return attribute_resident(0x10, struct.pack("<QQQQIIII", *(NTFS_TIME,) * 4, 0x20, 0, 0, 0)
                              + bytes(0x48 - 48), 0)


def item(parent, name, folder, in_use, data=b""):
    attrs = [standard_information(),
             attribute_resident(0x30, file_name_value(parent, name, len(data), folder), 1, 1)]
    if not folder:
        attrs.append(attribute_resident(0x80, data, 2))
    flags = (1 if in_use else 0) | (2 if folder else 0)
    return fix_up(record(attrs, flags))


def mft_record(records, mft_lcn):
    clusters = records * RECORD // CLUSTER
    runs = bytes([0x13]) + struct.pack("<I", clusters)[:3] + bytes([mft_lcn]) + b"\0\0"
    a = bytearray(0x40 + len(runs))
    struct.pack_into("<IIBBHHH", a, 0, 0x80, len(a), 1, 0, 0x40, 0, 3)
    struct.pack_into("<QQHHI", a, 0x10, 0, clusters - 1, 0x40, 0, 0)
    struct.pack_into("<QQQ", a, 0x28, clusters * CLUSTER, records * RECORD, records * RECORD)
    a[0x40:] = runs
    attrs = [standard_information(),
             attribute_resident(0x30, file_name_value(ROOT, "$MFT", 0, False), 1, 1), a]
    return fix_up(record(attrs, 1))


def main():
    out = sys.argv[1]
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else FOLDERS
    volume_sectors = VOLUME_BYTES // SECTOR
    mft_clusters = records * RECORD // CLUSTER
    mirror_lcn = MFT_LCN + mft_clusters + 16
    assert (mirror_lcn + 1) * CLUSTER < VOLUME_BYTES - SECTOR
    files = records - FIRST_FOLDER - folders
    per_folder = (files + folders - 1) // folders
    with open(out, "wb") as f:
        f.truncate(VOLUME_BYTES)
        boot = boot_sector(volume_sectors, MFT_LCN, mirror_lcn)
        f.write(boot)
        f.seek(VOLUME_BYTES - SECTOR)
        f.write(boot)
        zero = bytes(RECORD)
        f.seek(MFT_LCN * CLUSTER)
        batch = bytearray()
        for n in range(records):
            if n == 0:
                r = mft_record(records, MFT_LCN)
            elif n == ROOT:
                r = item(ROOT, ".", True, True)
            elif n < FIRST_FOLDER:
                r = zero
            elif n < FIRST_FOLDER + folders:
                r = item(ROOT, "D%04d" % (n - FIRST_FOLDER), True, True)
            else:
                k = n - FIRST_FOLDER - folders
                parent = FIRST_FOLDER + k // per_folder
                r = item(parent, "F%07d.TXT" % k, False, k % 20 != 0, b"data %07d\n" % k)
            batch += r
            if len(batch) >= 4 << 20:
                f.write(batch)
                batch = bytearray()
        f.write(batch)
        f.seek(mirror_lcn * CLUSTER)
        f.write(mft_record(records, MFT_LCN))
    print(f"wrote {out}: {records} records, {folders} folders, {files} files")


if __name__ == "__main__":
    main()
