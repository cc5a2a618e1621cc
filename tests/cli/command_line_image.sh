# The command-line image (-imageN=PATH) on the real binary: its exit statuses and the texts of
# paths that cannot take an image.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
head -c 1048576 /dev/urandom >disk.img
mkdir out
# Sectors 10 and 11 were never read by the rescue copy.
printf '0x00000000  +\n0x00000000  0x00001400  +\n0x00001400  0x00000400  -\n0x00001800  0x000FE800  +\n' >disk.map

kv_run --hdd disk.img --drive "C=$KV_WORK/out" '-image80h=C:\'
kv_expect_status 0 "complete image"
kv_expect_in "$KV_OUT" "complete image" "Disk Image has been created successfully."
cmp -s disk.img out/Drive_80.hdd || kv_die "complete image: bytes differ"
# Standard output is a file here: plain lines, no percentage written over itself.
! grep -q $'\r' "$KV_WORK/.stdout" || kv_die "complete image: carriage returns: $(od -c "$KV_WORK/.stdout")"
kv_expect_in "$KV_OUT" "complete image" "100% complete (2048 sectors)"
kv_expect_not_in "$KV_OUT" "complete image" "0% complete (0 sectors)"

kv_run --hdd disk.img --drive "C=$KV_WORK/out" '-image80h=C:\'
kv_expect_status 2 "existing image"
kv_expect_in "$KV_OUT" "existing image" "File already exists."

rm out/Drive_80.hdd
kv_run --hdd disk.img --badmap disk.map --drive "C=$KV_WORK/out" '-image80h=C:\'
kv_expect_status 1 "unreadable sectors"
kv_expect_in "$KV_OUT" "unreadable sectors" "2 sectors could not be read and are zeros in the image."
kv_expect_not_in "$KV_OUT" "unreadable sectors" "successfully"
[ "$(stat -c %s out/Drive_80.hdd)" = 1048576 ] || kv_die "unreadable sectors: image size"

kv_run --hdd disk.img "-image80h=$KV_WORK/Linux"
kv_expect_status 2 "Linux path"
kv_expect_in "$KV_OUT" "Linux path" "korvedan --drive C=$KV_WORK/Linux '-image80h=C:\\'"
kv_expect_not_in "$KV_OUT" "Linux path" "Drive_80.hdd"

kv_run --hdd disk.img --drive "C=$KV_WORK/out" '-image80h=D:\'
kv_expect_status 2 "drive without folder"
kv_expect_in "$KV_OUT" "drive without folder" "Drive D: has no folder behind it. Give it one with --drive D=DIR"

kv_run --hdd disk.img --drive "C=$KV_WORK/out" '-image80h=C:\NONE\'
kv_expect_status 2 "missing folder"
kv_expect_in "$KV_OUT" "missing folder" "The folder C:\\NONE does not exist"
# --sparse: the runs of zeros of the disk are holes of the image, its bytes the disk's.
truncate -s 8M sparse.img
head -c 4096 /dev/urandom | dd of=sparse.img bs=4096 seek=600 conv=notrunc status=none
mkdir holes
kv_run --sparse --hdd sparse.img --drive "C=$KV_WORK/holes" '-image80h=C:\'
kv_expect_status 0 "sparse image"
cmp -s sparse.img holes/Drive_80.hdd || kv_die "sparse image: bytes differ"
[ "$(stat -c %s holes/Drive_80.hdd)" = 8388608 ] || kv_die "sparse image: size"
[ "$(stat -c %b holes/Drive_80.hdd)" -le 64 ] ||
  kv_die "sparse image: $(stat -c %b holes/Drive_80.hdd) blocks allocated for 4 KiB of data"
echo "command-line image: ok"
