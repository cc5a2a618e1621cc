#!/usr/bin/env bash
# Makes the benchmark stick (mtools, ImageMagick, ghostscript, python, sqlite3):
#   stick256.img - 256 MiB FAT32, 2 KiB clusters: about 120 documents written with mtools (PDF,
#   DOCX, XLSX, ODT, TIFF, PNG, RTF, SQLite, text and HTML); a few deleted and larger ones
#   written after them; then quick-formatted (mkfs.fat again). stick256_manifest.txt as for the
#   card.
# Usage: bench/carve/make_stick.sh OUTDIR
set -euo pipefail
out=$(realpath "${1:?usage: make_stick.sh OUTDIR}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert
img="$out/stick256.img"
rm -f "$img"
truncate -s 256M "$img"
mkfs.fat -F 32 -s 4 -n KVSTICK "$img" >/dev/null
cd "$work"
python3 - <<'PY'
import random, zipfile
rng = random.Random(9)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(500)]
def text(n): return ' '.join(rng.choice(words) for _ in range(n))
core = ('<?xml version="1.0"?><cp:coreProperties xmlns:cp="x" xmlns:dc="d" xmlns:dcterms="t">'
        '<dc:title>%s</dc:title><dcterms:created>2024-0%d-1%dT10:00:00Z</dcterms:created></cp:coreProperties>')
for i in range(1, 21):
    with zipfile.ZipFile('report%02d.docx' % i, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', '<Types/>')
        z.writestr('docProps/core.xml', core % ('Report %d' % i, i % 9 + 1, i % 10))
        z.writestr('word/document.xml', '<doc>' + text(rng.randint(2000, 40000)) + '</doc>')
    with zipfile.ZipFile('sheet%02d.xlsx' % i, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', '<Types/>')
        z.writestr('xl/workbook.xml', '<wb>' + text(rng.randint(1000, 20000)) + '</wb>')
for i in range(1, 11):
    with zipfile.ZipFile('letter%02d.odt' % i, 'w') as z:
        z.writestr('mimetype', 'application/vnd.oasis.opendocument.text')
        z.writestr('content.xml', '<c>' + text(rng.randint(1000, 9000)) + '</c>', zipfile.ZIP_DEFLATED)
for i in range(1, 21):
    open('notes%02d.txt' % i, 'w').write('\n'.join(text(12) for _ in range(rng.randint(50, 3000))) + '\n')
for i in range(1, 6):
    open('page%02d.html' % i, 'w').write('<!DOCTYPE html><html><body>' + text(rng.randint(500, 5000)) + '</body></html>\n')
    open('memo%02d.rtf' % i, 'w').write('{\\rtf1\\ansi ' + text(rng.randint(500, 5000)) + '\\par}\n')
PY
for i in $(seq 1 15); do
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o "paper$(printf %02d "$i").pdf" -c \
    "[ /Title (Paper $i) /DOCINFO pdfmark /Helvetica findfont 12 scalefont setfont" \
    "1 1 $((i * 3)) { pop 72 700 moveto (page of paper $i) show showpage } for"
done
for i in $(seq 1 12); do $convert -seed "$i" -size $((200 + i * 30))x200 plasma:fractal -compress lzw "scan$(printf %02d "$i").tif"; done
for i in $(seq 1 8); do $convert -seed "$((50 + i))" -size 300x200 plasma:fractal "chart$(printf %02d "$i").png"; done
for i in 1 2 3; do sqlite3 "data$i.sqlite" "create table t(a); insert into t select randomblob(200) from generate_series(1, $((i * 300)));"; done
for f in *; do mcopy -i "$img" "$f" "::$f"; done
# Holes, then larger files: some land in two pieces.
for f in notes03.txt report05.docx scan04.tif paper06.pdf; do mdel -i "$img" "::$f"; rm "$f"; done
$convert -seed 99 -size 900x700 plasma:fractal -compress lzw scan99.tif
python3 -c "
import random; r=random.Random(3); w=[''.join(r.choice('abcdefgh') for _ in range(6)) for _ in range(300)]
open('notes99.txt','w').write('\n'.join(' '.join(r.choice(w) for _ in range(12)) for _ in range(9000)))"
for f in scan99.tif notes99.txt; do mcopy -i "$img" "$f" "::$f"; done
mkfs.fat -F 32 -s 4 -n KVSTICK "$img" >/dev/null
python3 - "$img" "$work" "$out/stick256_manifest.txt" <<'PY'
import hashlib, os, sys
img = open(sys.argv[1], "rb").read()
lines = []
for name in sorted(os.listdir(sys.argv[2])):
    data = open(os.path.join(sys.argv[2], name), "rb").read()
    lines.append("%s %d %d %s" % (hashlib.sha256(data).hexdigest(), len(data), 1 if img.find(data) >= 0 else 2, name))
open(sys.argv[3], "w").write("\n".join(lines) + "\n")
PY
awk '{print $3}' "$out/stick256_manifest.txt" | sort | uniq -c
