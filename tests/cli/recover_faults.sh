# recover and ls on damaged volumes and into a destination that fails: unreadable sectors inside a
# file, unreadable MFT records, a tree deeper than the walks go, folders and files the
# destination refuses, and a destination that fills up. Nothing is left out unsaid, and each
# ends with status 1.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
export MTOOLS_SKIP_CHECK=1

# A rescue map of an image of $2 bytes in which the $4 sectors from sector $3 are bad.
bad_map() {
  printf '0x00000000  +\n0x00000000  0x%08X  +\n0x%08X  0x%08X  -\n0x%08X  0x%08X  +\n' \
    $(($3 * 512)) $(($3 * 512)) $(($4 * 512)) $((($3 + $4) * 512)) $(($2 - ($3 + $4) * 512)) >"$1"
}

# Unreadable sectors inside a file: the copy keeps the file's length with zeros in their place,
# says how many, and counts the file damaged.
truncate -s 1M fat.img
mkfs.fat -F 12 -s 1 fat.img >/dev/null
head -c 20480 /dev/urandom >bad.bin
mcopy -i fat.img bad.bin ::BAD.BIN  # the first file: cluster 2, the data area's first sector
u16() { od -An -tu2 -j "$1" -N 2 fat.img | tr -d ' '; }
data=$(($(u16 14) + $(od -An -tu1 -j 16 -N 1 fat.img | tr -d ' ') * $(u16 22) + $(u16 17) / 16))
bad_map fat.map 1048576 $((data + 3)) 2
kv_run recover --hdd fat.img --badmap 80h=fat.map @0 --to "$KV_WORK/zeros"
kv_expect_status 1 "recover past unreadable sectors"
kv_expect_in "$KV_ERR" "recover past unreadable sectors" \
  "BAD.BIN: 2 sectors could not be read and are zeros."
kv_expect_in "$KV_ERR" "recover past unreadable sectors" "0 copied, 1 damaged, 0 failed"
expected=$( (head -c $((3 * 512)) bad.bin; head -c 1024 /dev/zero; tail -c +$((5 * 512 + 1)) bad.bin) |
  sha256sum)
[ "$(sha256sum <zeros/BAD.BIN)" = "$expected" ] ||
  kv_die "recover past unreadable sectors: BAD.BIN is $(stat -c %s zeros/BAD.BIN) bytes, not as read"

# Unreadable MFT records (64 to 71, the first user records): ls -r says so once, not once per
# folder, and both commands end with status 1; recover counts the items in its summary.
ntfs=$F/ntfs_main.img
u() { od -An -tu"$2" -j "$1" -N "$2" "$ntfs" | tr -d ' '; }
record64=$(($(u 48 8) * $(u 13 1) + 64 * 1024 / 512))
bad_map mft.map "$(stat -c %s "$ntfs")" "$record64" 16
kv_run ls --hdd "$ntfs" --badmap 80h=mft.map @0 -r
kv_expect_status 1 "ls -r with unreadable records"
[ "$(grep -c "MFT records could not be read" <<<"$KV_ERR")" = 1 ] ||
  kv_die "ls -r with unreadable records: the note is not said once: $KV_ERR"
kv_run recover --hdd "$ntfs" --badmap 80h=mft.map @0 --to "$KV_WORK/mft"
kv_expect_status 1 "recover with unreadable records"
kv_expect_in "$KV_ERR" "recover with unreadable records" "; 8 items could not be read"

# A tree deeper than the walks go: recover says what ls says, counts it, status 1.
truncate -s 1M deep.img
mkfs.fat -F 12 -s 1 deep.img >/dev/null
p=""
for _ in $(seq 260); do
  p="$p/D"
  mmd -i deep.img "::$p"
done
kv_run recover --hdd deep.img @0 --to "$KV_WORK/deep"
kv_expect_status 1 "recover of a deep tree"
kv_expect_in "$KV_ERR" "recover of a deep tree" "deeper than 255 folders; not entered"
kv_expect_in "$KV_ERR" "recover of a deep tree" "; 1 folder deeper than 255 folders not entered"

# Refusals name what they refuse: a folder that cannot be made (a file of its name stands in
# the way), at the top and below, and a disk being examined under the name of the file.
mmd -i fat.img ::TOP ::SUB ::SUB/INNER
echo one >one.txt
mcopy -i fat.img one.txt ::TOP/ONE.TXT
mcopy -i fat.img one.txt ::SUB/INNER/ONE.TXT
mkdir -p blocked/SUB
: >blocked/TOP
: >blocked/SUB/INNER
kv_run recover --hdd fat.img @0 /TOP /SUB --to "$KV_WORK/blocked"
kv_expect_status 1 "recover into folders that cannot be made"
kv_expect_in "$KV_ERR" "recover into folders that cannot be made" "korvedan: TOP: Error creating folder."
kv_expect_in "$KV_ERR" "recover into folders that cannot be made" \
  "korvedan: SUB/INNER: Error creating folder."
mcopy -i fat.img one.txt ::LATER.TXT
mkdir guard
cp fat.img guard/BAD.BIN
kv_run recover --hdd guard/BAD.BIN @0 /LATER.TXT /BAD.BIN --to guard --overwrite
kv_expect_status 1 "recover onto the examined disk"
kv_expect_in "$KV_ERR" "recover onto the examined disk" \
  "korvedan: BAD.BIN: File is a disk being examined."
cmp -s fat.img guard/BAD.BIN || kv_die "recover onto the examined disk: the image changed"

# A destination that fills up: said once, and the summary counts the files not tried, so that
# every file of the volume is accounted for.
mkdir full
if mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
  trap 'umount full; rm -rf "$KV_WORK"' EXIT
  kv_run recover --hdd "$ntfs" @0 --to "$KV_WORK/full"
  kv_expect_status 1 "recover into a full destination"
  kv_expect_in "$KV_ERR" "recover into a full destination" \
    "the copy stopped because the destination is full;"
  kv_expect_in "$KV_ERR" "recover into a full destination" "not tried (of 319 files)"
  [ "$(grep -c "Destination is full." <<<"$KV_ERR")" = 1 ] ||
    kv_die "recover into a full destination: not said once: $KV_ERR"
fi
echo "recover faults: ok"
