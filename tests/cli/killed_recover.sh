# A recover killed with SIGKILL part way through a large file leaves nothing cut short under the
# file's name (at most its hidden temporary file); the same command again removes that, writes
# the file whole and exits 0, and a third run finds everything whole and skips it.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
export MTOOLS_SKIP_CHECK=1
truncate -s 200M disk.img
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q --no-reread --no-tell-kernel disk.img >/dev/null
mkfs.fat -F 32 --offset=2048 disk.img 202752 >/dev/null 2>&1
head -c 150M /dev/urandom >big.bin
echo small >small.txt
mcopy -i disk.img@@1M big.bin ::BIG.BIN
mcopy -i disk.img@@1M small.txt ::SMALL.TXT

# Killed once some of BIG.BIN is written, under whichever name it is being written.
killed=0
for attempt in 1 2 3; do
  rm -rf out
  "$KV_PROGRAM" recover --hdd disk.img C: --to out --names=dos </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 5000); do
    # Until the copy makes it, the folder is not there: find fails, which is no reason to stop.
    written=$(find out -maxdepth 1 -iname '*BIG.BIN*' -size +1M 2>/dev/null | head -n 1 || true)
    if [ -n "$written" ]; then
      kill -KILL "$pid" 2>/dev/null && killed=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
  done
  wait "$pid" 2>/dev/null || true
  [ "$killed" = 1 ] && break
done
[ "$killed" = 1 ] || kv_die "the copy ended before it could be killed"
if [ -e out/BIG.BIN ] && ! cmp -s out/BIG.BIN big.bin; then
  kv_die "a file cut short under its name: $(stat -c %s out/BIG.BIN) of $(stat -c %s big.bin) bytes"
fi

kv_run recover --hdd disk.img C: --to out --names=dos
kv_expect_status 0 "the same command again"
cmp -s out/BIG.BIN big.bin || kv_die "BIG.BIN is not whole after the second run"
[ "$(cat out/SMALL.TXT)" = small ] || kv_die "SMALL.TXT"
leftover=$(find out -name '*.korvedan-part')
[ -z "$leftover" ] || kv_die "temporary files left: $leftover"

kv_run recover --hdd disk.img C: --to out --names=dos
kv_expect_status 0 "a third run"
kv_expect_in "$KV_ERR" "a third run" "0 copied, 0 damaged, 0 failed, 2 skipped (of 2 files)"
echo "killed recover: ok"
