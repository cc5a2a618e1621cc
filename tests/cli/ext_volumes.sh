# ext2, ext3 and ext4 volumes made by mke2fs -d (1, 2 and 4 KiB blocks, 64-bit, flex_bg, inline
# data, metadata_csum, a sparse file and one over 4 GiB): each recovers byte-exact with its
# names, folders and times, holes staying holes; an MBR entry 83h holding one is listed as ext4
# and browses; an extent tree of depth 2 reads whole.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
[ -e "$F/ext4_4k.img" ] || { echo "ext fixtures missing (no mke2fs): skipped"; exit 0; }
bad=$(printf 'bad\xffname.txt')
for img in ext2_1k ext3_2k ext4_4k ext4_flex; do
  kv_run recover --hdd "$F/$img.img" @0 --to "$KV_WORK/$img"
  kv_expect_status 0 "$img recover"
  kv_expect_in "$KV_OUT$KV_ERR" "$img recover" "311 copied, 0 damaged, 0 failed"
  # Times to the second everywhere (mke2fs keeps no more), a sparse file's holes as holes.
  while IFS= read -r -d '' f; do
    rel=${f#"$F/ext_tree/"}
    [ "$rel" = "names/$bad" ] && rel="names/bad"$'\xef\xbf\xbd'"name.txt"
    [ "$(stat -c %Y "$f")" = "$(stat -c %Y "$KV_WORK/$img/$rel")" ] || kv_die "$img: time of $rel"
  done < <(find "$F/ext_tree" -mindepth 1 -print0)
  # The name that is not UTF-8 is written with U+FFFD for its stray byte.
  [ -f "$KV_WORK/$img/names/bad"$'\xef\xbf\xbd'"name.txt" ] || kv_die "$img: the non-UTF-8 name"
  rm -r "$KV_WORK/$img/lost+found" "$KV_WORK/$img/names/bad"$'\xef\xbf\xbd'"name.txt"
  diff -r --exclude="$bad" --exclude=over4g.bin "$F/ext_tree" "$KV_WORK/$img" >/dev/null ||
    kv_die "$img: the tree differs"
  # over4g.bin: its size, the text across the 4 GiB mark, and holes that stayed holes.
  big=$KV_WORK/$img/over4g.bin
  [ "$(stat -c %s "$big")" = $((4 * 1073741824 + 1234)) ] || kv_die "$img: over4g.bin size"
  [ "$(dd if="$big" bs=1 skip=$((4 * 1073741824 - 10)) count=21 status=none)" = "across the 4 GiB mark" ] ||
    kv_die "$img: over4g.bin text"
  [ "$(stat -c %b "$big")" -lt 1000 ] || kv_die "$img: over4g.bin is not sparse"
done
# The nanoseconds debugfs gave hello.txt, kept to the 100 ns the copy carries.
[ "$(stat -c %y "$KV_WORK/ext4_4k/hello.txt")" = "2019-01-02 03:04:05.123456700 +0000" ] ||
  kv_die "hello.txt time: $(stat -c %y "$KV_WORK/ext4_4k/hello.txt")"

kv_run list --hdd "$F/ext_mbr.img"
kv_expect_status 0 "list"
row=$(grep "^partition" <<<"$KV_OUT") || kv_die "list: no partition row: $KV_OUT"
[[ $row == *"2048"*"83h"*"ext4"*"KVext4"* ]] || kv_die "list: the ext row reads: $row"
kv_run cat --hdd "$F/ext_mbr.img" @2048 "tiny dir/t.txt"
[ "$KV_OUT" = "in a tiny folder" ] || kv_die "cat: $KV_OUT"

kv_run recover --hdd "$F/ext4_frag.img" @0 frag.bin --to "$KV_WORK/frag"
kv_expect_status 0 "frag recover"
cmp -s "$F/ext_frag.bin" "$KV_WORK/frag/frag.bin" || kv_die "frag.bin: bytes differ"
echo "ext volumes: ok"
