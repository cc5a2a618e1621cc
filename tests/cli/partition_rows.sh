# Partitions without a drive letter are rows of their own in `list`: MBR and logical entries of
# types no reader takes (Linux, swap, LVM), checked against mmls; every entry of a GPT longer than
# the screen's list, a damaged entry with its reason, and the state of the GPT headers.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"

# An MBR disk: Linux, swap and LVM primaries, an extended partition holding a Linux logical
# partition and a FAT16 one.
truncate -s 32M mbr.img
sfdisk -q --no-reread --no-tell-kernel mbr.img >/dev/null <<'SFDISK'
label: dos
unit: sectors
start=2048, size=8192, type=83
start=10240, size=4096, type=82
start=14336, size=8192, type=8e
start=22528, type=5
size=8192, type=83
size=20480, type=6
SFDISK
fat_start=$(sfdisk -d mbr.img | sed -n 's/^mbr.img6 : start= *\([0-9]*\),.*/\1/p')
mkfs.fat -F 16 -n KVFAT --offset="$fat_start" mbr.img 10240 >/dev/null 2>&1

kv_run list --hdd mbr.img --json
kv_expect_status 0 "list of the MBR disk"
rows=$(jq -r '.[] | "\(.kind) \(.in_extended) \(.letter) \(.start) \(.length) \(.partition_type_name)"' <<<"$KV_OUT")
kv_expect_in "$rows" "Linux primary" "partition false  2048 8192 Linux"
kv_expect_in "$rows" "swap primary" "partition false  10240 4096 Linux swap"
kv_expect_in "$rows" "LVM primary" "partition false  14336 8192 Linux LVM"
kv_expect_in "$rows" "Linux logical" "partition true  24576 8192 Linux"
kv_expect_in "$rows" "FAT16 logical" "logical true C: $fat_start 20480 FAT16 (BIG)"
kv_expect_not_in "$rows" "no unallocated row over a partition" "unallocated false  2048"
# mmls reads the same partitions: each is a row with its start and length.
if command -v mmls >/dev/null; then
  while read -r start length; do
    jq -e --argjson s "$((10#$start))" --argjson l "$((10#$length))" \
      'any(.[]; .start == $s and .length == $l and .kind != "unallocated")' <<<"$KV_OUT" \
      >/dev/null || kv_die "mmls partition at $start ($length sectors) is no row: $rows"
  done < <(mmls -B mbr.img 2>/dev/null | awk '$2 ~ /^[0-9]+:[0-9]+$/ && $0 !~ /Extended/ {print $3, $5}')
fi
kv_run list --hdd mbr.img
kv_expect_in "$KV_OUT" "text list" "8Eh Linux LVM"

# A GPT of 300 entries, the last one damaged (its last LBA before its first), then its primary
# header damaged.
truncate -s 8M gpt.img
{
  printf 'label: gpt\nunit: sectors\ntable-length: 300\n'
  for i in $(seq 0 299); do printf 'start=%d, size=8, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n' $((2048 + 8 * i)); done
} | sfdisk -q --no-reread --no-tell-kernel gpt.img >/dev/null
python3 - gpt.img <<'PY'
import struct, sys, zlib
path = sys.argv[1]
with open(path, "r+b") as f:
    disk = f.seek(0, 2) // 512
    for header_lba in (1, disk - 1):
        f.seek(header_lba * 512)
        h = bytearray(f.read(92))
        array_lba, count, size = struct.unpack_from("<QII", h, 72)
        f.seek(array_lba * 512)
        array = bytearray(f.read(count * size))
        entry = 299 * size
        first, = struct.unpack_from("<Q", array, entry + 32)
        struct.pack_into("<Q", array, entry + 40, first - 1)
        f.seek(array_lba * 512)
        f.write(array)
        struct.pack_into("<I", h, 88, zlib.crc32(array))
        struct.pack_into("<I", h, 16, 0)
        struct.pack_into("<I", h, 16, zlib.crc32(h))
        f.seek(header_lba * 512)
        f.write(h)
PY
kv_run list --hdd gpt.img --json
kv_expect_status 0 "list of the GPT disk"
[ "$(jq '[.[] | select(.kind == "gpt")] | length' <<<"$KV_OUT")" = 300 ] ||
  kv_die "list --json: not every GPT entry is a row: $(jq length <<<"$KV_OUT") rows"
[ "$(jq -r '[.[] | select(.kind == "gpt")] | last | .damaged' <<<"$KV_OUT")" = "last LBA before first" ] ||
  kv_die "list --json: the damaged entry carries no reason"
[ "$(jq -r '[.[] | select(.kind == "gpt")] | first | .damaged' <<<"$KV_OUT")" = null ] ||
  kv_die "list --json: a sound entry is marked damaged"
[ "$(jq -r '.[0].gpt.state' <<<"$KV_OUT")" = sound ] || kv_die "list --json: headers not sound"
kv_run list --hdd gpt.img
kv_expect_in "$KV_OUT" "text list" "(damaged: last LBA before first)"

printf 'X' | dd of=gpt.img bs=1 seek=$((512 + 56)) conv=notrunc status=none
kv_run list --hdd gpt.img --json
[ "$(jq -r '.[0].gpt | "\(.state): \(.primary_header)"' <<<"$KV_OUT")" = "primary damaged: header CRC mismatch" ] ||
  kv_die "list --json: primary header state: $(jq -c '.[0].gpt' <<<"$KV_OUT")"
kv_run list --hdd mbr.img --json
[ "$(jq -r '.[0].gpt' <<<"$KV_OUT")" = null ] || kv_die "list --json: an MBR disk has a GPT state"
kv_run list --hdd gpt.img
kv_expect_in "$KV_OUT" "text list" "GPT (primary header damaged: header CRC mismatch)"
echo "partition rows: ok"
