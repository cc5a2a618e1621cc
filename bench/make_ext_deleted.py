#!/usr/bin/env python3
"""Writes the 58 files of the ext deleted-files measurement into FOLDER: PNG pictures, ZIP
archives, PDF documents, text notes and raw data, 2 KiB to 3 MiB, in nested folders, from a fixed
seed so every run measures the same bytes.

usage: bench/make_ext_deleted.py FOLDER
"""
import io
import os
import random
import struct
import sys
import zipfile
import zlib

rng = random.Random(33)


def png(width, height):
    rows = b''.join(b'\0' + bytes(rng.getrandbits(8) for _ in range(width * 3)) for _ in range(height))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows, 1)) + chunk(b'IEND', b''))


def zip_of(n):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        for k in range(n):
            words = ' '.join(rng.choice(['alpha', 'beta', 'gamma', 'delta', 'omega']) for _ in range(3000))
            z.writestr('part%d.txt' % k, words)
    return buf.getvalue()


def pdf(pages):
    body = b'%PDF-1.4\n'
    for p in range(pages):
        text = ('page %d ' % p + ''.join(rng.choice('abcdefgh ') for _ in range(4000))).encode()
        body += b'%d 0 obj\n<< /Length %d >>\nstream\n' % (p + 1, len(text)) + text + b'\nendstream\nendobj\n'
    return body + b'trailer\n<< /Root 1 0 R >>\n%%EOF\n'


def text(lines):
    return ''.join('note %d: %s\n' % (k, ''.join(rng.choice('the quick brown fox ') for _ in range(60)))
                   for k in range(lines)).encode()


def main():
    out = sys.argv[1]
    files = {}
    for i in range(16):
        files['home/photos/img%02d.png' % i] = png(rng.randint(60, 400), rng.randint(60, 300))
    for i in range(6):
        files['home/photos/2019/trip%d.png' % i] = png(rng.randint(100, 500), rng.randint(100, 400))
    for i in range(8):
        files['home/docs/report%d.pdf' % i] = pdf(rng.randint(1, 40))
    for i in range(10):
        files['home/docs/notes/n%d.txt' % i] = text(rng.randint(20, 600))
    for i in range(6):
        files['home/archive/backup%d.zip' % i] = zip_of(rng.randint(1, 12))
    for i in range(8):
        files['home/data/sample%d.bin' % i] = bytes(rng.getrandbits(8) for _ in range(rng.randint(2048, 3 << 20)))
    for i in range(4):
        files['todo%d.txt' % i] = text(rng.randint(5, 50))
    assert len(files) == 58
    for path, data in files.items():
        full = os.path.join(out, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
