# ext symbolic links, devices, FIFOs and sockets. A link is listed with its target and recovered
# as a link whose target is stored as it is, absolute, dangling or climbing out of the folder
# alike, and never followed: a file that a later item would place through a link of the same
# copy lands beside it, not through it. --no-links writes nothing for links. Devices, FIFOs and
# sockets are listed, named in a note and not copied, never counted as damaged. A deleted file
# whose inode was cleared is refused with its reason.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
command -v mke2fs >/dev/null && command -v debugfs >/dev/null ||
  { echo "ext links: needs mke2fs and debugfs: skipped"; exit 0; }
long=$(printf 'x%.0s' $(seq 1 200))/target
mkdir -p tree/docs
printf 'real\n' >tree/docs/real.txt
ln -s docs/real.txt tree/rel
ln -s /etc/passwd tree/abs
ln -s ../../outside tree/docs/climb
ln -s "$long" tree/slow
ln -s /tmp tree/docs_link
mkfifo tree/pipe
python3 -c 'import socket; s = socket.socket(socket.AF_UNIX); s.bind("tree/sock")'
printf 'gone\n' >tree/gone.txt
mke2fs -q -F -t ext4 -b 1024 -d tree vol.img 4M >/dev/null
debugfs -w -R "mknod dev c 1 3" vol.img >/dev/null 2>&1
debugfs -w -R "kill_file gone.txt" vol.img >/dev/null 2>&1
debugfs -w -R "clri gone.txt" vol.img >/dev/null 2>&1
debugfs -w -R "unlink gone.txt" vol.img >/dev/null 2>&1

kv_run ls --hdd vol.img @0 -r
kv_expect_status 0 "ls"
for want in "link" "rel -> docs/real.txt" "abs -> /etc/passwd" "docs/climb -> ../../outside" \
  "slow -> $long" "fifo" "socket" "device"; do
  kv_expect_in "$KV_OUT" "ls" "$want"
done
kv_run ls --hdd vol.img @0 --json
kv_expect_in "$KV_OUT" "ls --json" '"target": "/etc/passwd"'

# The whole volume: five links made, the three others noted, the cleared gone.txt refused.
kv_run recover --hdd vol.img @0 --to "$KV_WORK/out"
kv_expect_status 1 "recover"
for l in rel abs docs/climb slow docs_link; do
  [ -L "out/$l" ] || kv_die "out/$l is not a link"
done
[ "$(readlink out/rel)" = docs/real.txt ] || kv_die "rel: $(readlink out/rel)"
[ "$(readlink out/abs)" = /etc/passwd ] || kv_die "abs: $(readlink out/abs)"
[ "$(readlink out/docs/climb)" = ../../outside ] || kv_die "climb: $(readlink out/docs/climb)"
[ "$(readlink out/slow)" = "$long" ] || kv_die "slow target"
[ "$(readlink out/docs_link)" = /tmp ] || kv_die "docs_link: $(readlink out/docs_link)"
[ -f out/docs/real.txt ] && [ ! -L out/docs ] || kv_die "docs went through a link"
for s in pipe sock dev; do
  [ ! -e "out/$s" ] || kv_die "$s was written"
  kv_expect_in "$KV_ERR" "recover" "$s: a "
done
kv_expect_in "$KV_ERR" "recover" "6 copied, 1 damaged, 0 failed, 3 skipped (of 10 files)"

# A later item of the copy never goes through a link it made: recovering docs/real.txt into a
# folder where "docs" is a link to elsewhere leaves the other side untouched.
mkdir -p elsewhere out2
ln -s "$KV_WORK/elsewhere" out2/docs
kv_run recover --hdd vol.img @0 docs --to "$KV_WORK/out2"
[ -z "$(ls -A elsewhere)" ] || kv_die "a file went through a link at the destination"

kv_run recover --hdd vol.img @0 --to "$KV_WORK/out3" --no-links
kv_expect_in "$KV_ERR" "recover --no-links" "1 copied, 1 damaged, 0 failed, 8 skipped"
[ -z "$(find out3 -type l)" ] || kv_die "--no-links made a link"
[ -f out3/docs/real.txt ] || kv_die "--no-links: real.txt missing"

kv_run recover --hdd vol.img @0 gone.txt --to "$KV_WORK/out4"
kv_expect_status 1 "recover gone.txt"
kv_expect_in "$KV_ERR" "recover gone.txt" "gone.txt: cannot be brought back: its blocks are not recorded anywhere"
[ ! -e out4/gone.txt ] || kv_die "gone.txt was written"
echo "ext links: ok"
