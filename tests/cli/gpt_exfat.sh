# An exFAT volume (a camera card's) on a GPT basic-data partition gets a letter like a FAT or
# NTFS one, is named exFAT with its label, and recovers with its long names and bytes.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
crc32() { gzip -c | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n'; }
truncate -s 24M disk.img
sfdisk -q --no-reread --no-tell-kernel disk.img >/dev/null <<'SFDISK'
label: gpt
unit: sectors
start=2048, size=2048, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE, name="Microsoft reserved partition"
start=4096, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name="camera card"
SFDISK
dd if="$F/exfat_main.img" of=disk.img bs=512 seek=4096 conv=notrunc status=none

kv_run list --hdd disk.img
kv_expect_status 0 "list"
row=$(grep "^logical" <<<"$KV_OUT") || kv_die "list: no lettered row: $KV_OUT"
# The label comes from the root folder's label entry (mkfs.exfat -L KVEXFAT).
[[ $row == *"C:"*"4096"*"16384"*"exFAT"*"KVEXFAT"* ]] || kv_die "list: the exFAT row reads: $row"
kv_expect_in "$KV_OUT" "list" "GPT Microsoft reserved"

kv_run recover --hdd disk.img C: /DCIM --to "$KV_WORK/out"
kv_expect_status 0 "recover"
n=0
while read -r image path size crc; do
  [[ $path == DCIM/* ]] || continue
  [ "$(crc32 <"out/$path")" = "$crc" ] || kv_die "recover: $path bytes"
  n=$((n + 1))
done < <(grep -v " deleted:" "$F/exfat_manifest.txt")
[ "$n" -gt 10 ] || kv_die "recover: only $n camera files checked"
# Its type is the 07h a table holds for exFAT, on an MBR disk as on the GPT one, in text and JSON.
[[ $row == *"07h exFAT"* ]] || kv_die "list: the exFAT row's type reads: $row"
truncate -s 16M mbr.img
printf 'label: dos\nstart=2048, size=16384, type=7\n' |
  sfdisk -q --no-reread --no-tell-kernel mbr.img >/dev/null
dd if="$F/exfat_main.img" of=mbr.img bs=512 seek=2048 conv=notrunc status=none
kv_run list --hdd mbr.img --json
kv_expect_status 0 "list --json"
[ "$(jq -r '.[] | select(.letter == "C:") | "\(.partition_type) \(.partition_type_name) \(.file_system)"' \
  <<<"$KV_OUT")" = "7 exFAT exFAT" ] || kv_die "list --json: the MBR exFAT row reads: $KV_OUT"
# The references ls shows for exFAT items are those cat --ref takes, whatever folder is listed:
# every file of the volume, live and deleted, at every depth.
for folder in "/ -r" /docs /docs/nested/deeper /DCIM/100CAMERA /olddir; do
  # shellcheck disable=SC2086  # "/ -r" is the root and the option
  "$KV_PROGRAM" ls --hdd "$F/exfat_main.img" @0 $folder --deleted --json >refs.json ||
    kv_die "ls $folder"
  n=0
  while read -r ref path; do
    cmp -s <("$KV_PROGRAM" cat --hdd "$F/exfat_main.img" @0 "/$path" 2>/dev/null) \
      <("$KV_PROGRAM" cat --hdd "$F/exfat_main.img" @0 --ref "$ref" 2>/dev/null) ||
      kv_die "cat --ref $ref is not /$path (ls $folder)"
    n=$((n + 1))
  done < <(jq -r '.[] | select(.type == "file") | "\(.ref) \(.path)"' refs.json)
  [ "$n" -gt 0 ] || kv_die "ls $folder: no files"
done
echo "GPT exFAT: ok"
