# The image of a GPT disk, read back with --hdd, gives the same view of the disk: the
# configuration dumps (drive tables, logical drives with their types and places, the key
# sectors) of the disk and of its image are the same bytes.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
truncate -s 16M disk.img
sfdisk -q --no-reread --no-tell-kernel disk.img >/dev/null <<'SFDISK'
label: gpt
unit: sectors
start=2048, size=12288, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name="EFI system partition"
start=14336, size=2048, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE, name="Microsoft reserved partition"
start=16384, size=12288, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name="data"
SFDISK
mkfs.fat -F 16 -s 1 -n KVEFI --offset=2048 disk.img 6144 >/dev/null 2>&1
mkfs.fat -F 16 -s 1 -n KVDATA --offset=16384 disk.img 6144 >/dev/null 2>&1
mkdir out dump_disk dump_image

kv_run --hdd disk.img --drive "C=$KV_WORK/out" '-image80h=C:\'
kv_expect_status 0 "image"
cmp -s disk.img out/Drive_80.hdd || kv_die "image: bytes differ"

kv_run --hdd disk.img --drive "A=$KV_WORK/dump_disk" -test
kv_expect_status 0 "dump of the disk"
kv_run --hdd out/Drive_80.hdd --drive "A=$KV_WORK/dump_image" -test
kv_expect_status 0 "dump of the image"
cmp -s dump_disk/TEST_HDD.DAT dump_image/TEST_HDD.DAT || kv_die "the image shows another disk"
# Two logical drives (C: and D:, the FAT16 volumes) in the table: slots 2 and 3 present.
present() { od -An -t u2 -j $((150 + 384 + 16 * $1)) -N 2 dump_image/TEST_HDD.DAT | tr -d ' '; }
[ "$(present 2)" = 1 ] && [ "$(present 3)" = 1 ] && [ "$(present 4)" = 0 ] ||
  kv_die "the GPT volumes have no letters in the dump"
echo "GPT image: ok"
