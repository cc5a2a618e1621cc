# The script subcommands on the real binary: their texts, JSON, bytes and exit statuses on the
# fixture disks (built beside the program, in fixtures/).
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
kv_cli_setup "$@"
F=$(dirname "$KV_PROGRAM")/fixtures
mbr=$F/mbr_disk.img

# CRC-32 of standard input as the manifests write it (taken from the gzip trailer).
crc32() { gzip -c | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n'; }

# --help: the summary lists every subcommand, each subcommand has its own page.
kv_run --help
kv_expect_status 0 "help"
summary=$KV_OUT
for c in list scan ls cat recover; do
  kv_expect_in "$summary" "help" "korvedan $c "
  kv_run "$c" --help
  kv_expect_status 0 "$c --help"
  kv_expect_in "$KV_OUT" "$c --help" "Usage: korvedan $c"
  kv_expect_in "$KV_OUT" "$c --help" "Example"
done

# Usage errors and drives that are not there: status 2, a message, nothing on standard output.
usage() {
  local name=$1 expected=$2; shift 2
  kv_run "$@"
  kv_expect_status 2 "$name"
  kv_expect_in "$KV_ERR" "$name" "$expected"
  [ -z "$KV_OUT" ] || kv_die "$name: standard output: $KV_OUT"
}
usage "ls without drive" "ls needs DRIVE" ls --hdd "$mbr"
usage "unknown option" "unknown option --bogus" ls --hdd "$mbr" C: --bogus
usage "option of another command" "unknown option --to" ls --hdd "$mbr" C: --to x
usage "bad drive" "none of a drive letter" ls --hdd "$mbr" CC
usage "no such letter" "no drive Q:" ls --hdd "$mbr" Q:
usage "no such find" "the scan found 4 volume(s)" ls --hdd "$mbr" found:9
usage "no boot sector" "no FAT, NTFS, exFAT or ext volume at sector 12345" ls --hdd "$mbr" @12345
# A letter whose boot sector (and its backup) is gone: the drive named once, every reader named.
cp "$mbr" wiped_c.img
dd if=/dev/zero of=wiped_c.img bs=512 seek=2048 count=16 conv=notrunc status=none
usage "no volume behind a letter" "korvedan: C: holds no FAT, NTFS, exFAT or ext volume" \
  ls --hdd wiped_c.img C:
rm wiped_c.img
usage "no such path" "no item /SUB/NOPE.TXT" cat --hdd "$mbr" C: /SUB/NOPE.TXT
usage "cat of a folder" "is a folder" cat --hdd "$mbr" C: SUB
usage "recover without --to" "recover needs --to DIR" recover --hdd "$mbr" C:
usage "bad --names" "--names takes long or dos" recover --hdd "$mbr" C: --to out --names=x
usage "screen option" "unknown option -test" list --hdd "$mbr" -test
usage "missing image" "--hdd: cannot open" list --hdd "$KV_WORK/none.img"
[ ! -e out ] || kv_die "a usage error made the destination"

# list: the Drives list as text and as JSON.
kv_run list --hdd "$mbr"
kv_expect_status 0 "list"
kv_expect_in "$KV_OUT" "list" "KIND"
kv_expect_in "$KV_OUT" "list" "FAT32        KVFAT32"
kv_run list --hdd "$mbr" --json
[ "$(jq -r '[.[] | select(.file_system != "") | .letter] | join(" ")' <<<"$KV_OUT")" = "C: D: E: F:" ] ||
  kv_die "list --json: volume letters: $KV_OUT"
[ "$(jq -r '.[] | select(.letter == "D:") | "\(.start) \(.length) \(.partition_type)"' <<<"$KV_OUT")" = \
  "83968 81920 7" ] || kv_die "list --json: row of D:"
# The NTFS volume's label is $Volume's name, as the FAT ones are their boot sectors'.
[ "$(jq -r '[.[] | select(.file_system != "") | .label] | join(" ")' <<<"$KV_OUT")" = \
  "KVFAT32 KVNTFS KVLOG1 KVLOG2" ] || kv_die "list --json: labels: $KV_OUT"
kv_run list --hdd "$mbr" -ignoreMBR=80h --json
[ "$(jq -r '[.[].kind] | join(" ")' <<<"$KV_OUT")" = "hdd unallocated" ] ||
  kv_die "-ignoreMBR: $KV_OUT"

# scan: the finds, addressable as found:N and, for a volume with its boot sector, as @SECTOR.
kv_run scan --hdd "$F/scan_1mib_wiped.img" --json
kv_expect_status 0 "scan"
[ "$(jq -r '[.[] | "\(.letter)=\(.file_system)@\(.start)"] | join(" ")' <<<"$KV_OUT")" = \
  "found:1=FAT32@2048 found:2=NTFS@83968 found:3=FAT16@167936 found:4=FAT16@231424" ] ||
  kv_die "scan: $KV_OUT"
[[ $KV_ERR != *$'\r'* ]] || kv_die "scan: progress on a standard error that is no terminal"
kv_run ls --hdd "$F/scan_1mib_wiped.img" found:2
kv_expect_in "$KV_OUT" "ls found:2" "HELLO.TXT"
kv_run scan --hdd "$mbr" --area 165888 161792
kv_expect_in "$KV_OUT" "scan --area" "167936"
kv_expect_in "$KV_OUT" "scan --area" "231424"
kv_expect_not_in "$KV_OUT" "scan --area" "83968"
# An area that starts off the disk's tracks finds the volumes inside it, and only those.
kv_run scan --hdd "$mbr" --area 80000 90000
kv_expect_in "$KV_OUT" "scan --area off the tracks" "83968"
kv_expect_not_in "$KV_OUT" "scan --area off the tracks" "167936"
kv_run scan --hdd "$mbr" --area 84000 90000
kv_expect_not_in "$KV_OUT" "scan --area inside a volume" "83968"
usage "area past the end" "reaches past the end" scan --hdd "$mbr" --area 327000 1000

# ls: a path below the root, the deleted mark, JSON fields.
kv_run ls --hdd "$mbr" F: --deleted
kv_expect_in "$KV_OUT" "ls --deleted" "*  file"
kv_run ls --hdd "$mbr" F:
kv_expect_not_in "$KV_OUT" "ls" "_ONE.TXT"
kv_run ls --hdd "$F/ntfs_frag.img" @0 /names --json
[ "$(jq -r '.[] | select(.name == "café.txt") | "\(.path) \(.type) \(.deleted)"' <<<"$KV_OUT")" = \
  "names/café.txt file false" ] || kv_die "ls --json: $KV_OUT"

# ls --json times say their zone: NTFS keeps UTC, FAT local time without one, exFAT its
# entries' offset (the fixture's tools wrote +00:00).
for spec in "ntfs_main.img @0 Z$" "mbr_disk.img C: :[0-9][0-9]$" "exfat_main.img @0 [+]00:00$"; do
  read -r image drive zone <<<"$spec"
  kv_run ls --hdd "$F/$image" "$drive" --json
  times=$(jq -r '.[] | .mtime // empty' <<<"$KV_OUT")
  [ -n "$times" ] && ! grep -qv -- "$zone" <<<"$times" || kv_die "ls --json $image: times $times"
done

# cat: bytes as the manifest has them (compressed NTFS decoded), by path and by reference.
while read -r image path size crc; do
  [[ $path == deleted:* ]] && continue
  case "$path" in comp/long.txt | comp/mixed.bin | comp/unit_and_half.txt | docs/frag.bin | docs/sparse.bin) ;;
    *) continue ;; esac
  got=$("$KV_PROGRAM" cat --hdd "$F/$image" @0 "$path" | crc32)
  [ "$got" = "$crc" ] || kv_die "cat $image $path: crc $got, expected $crc"
done <"$F/ntfs_manifest.txt"
ref=$("$KV_PROGRAM" ls --hdd "$F/ntfs_comp.img" @0 /comp --json | jq -r '.[] | select(.name == "long.txt") | .ref')
cmp -s <("$KV_PROGRAM" cat --hdd "$F/ntfs_comp.img" @0 --ref "$ref") \
  <("$KV_PROGRAM" cat --hdd "$F/ntfs_comp.img" @0 comp/LONG.TXT) || kv_die "cat --ref"
kv_run cat --hdd "$mbr" C: SUB/INNER.TXT
[ "$KV_OUT" = "inside a folder" ] || kv_die "cat: $KV_OUT"
# Case twins of a POSIX namespace: each by its own name; the 8.3 name finds the one it belongs to.
for pair in "Readme.txt:Readme.txt" "README.txt:README.txt" "README.TXT:Readme.txt" \
            "READM~49.TXT:README.txt"; do
  kv_run cat --hdd "$F/ntfs_names.img" @0 "/Photos 2019/${pair%%:*}"
  [ "$KV_OUT" = "file ${pair#*:}" ] || kv_die "cat ${pair%%:*}: $KV_OUT"
done

# recover: deleted files only, their bytes, the summary, no progress without a terminal.
kv_run recover --hdd "$F/ntfs_main.img" @0 --to "$KV_WORK/del" --deleted-only --names=dos
kv_expect_status 0 "recover --deleted-only"
kv_expect_in "$KV_ERR" "recover --deleted-only" "5 copied, 0 damaged, 0 failed, 0 skipped (of 5 files)"
[[ $KV_ERR != *$'\r'* ]] || kv_die "recover: progress on a standard error that is no terminal"
[ "$(find del -type f | wc -l)" = 5 ] || kv_die "recover --deleted-only: $(find del -type f)"
[ "$(crc32 <del/DOCS/GONE.TXT)" = acfc1c88 ] || kv_die "recover: DOCS/GONE.TXT bytes"
[ "$(crc32 <'del/!UNASSIGNED!/00000044.$$$/ORPHAN.TXT')" = 592c5c91 ] || kv_die "recover: orphan"
# The folder of lost items has one path: the one ls prints is where recover writes (in both
# name modes) and what cat and ls take back.
lost='!UNASSIGNED!/00000044.$$$/orphan.txt'
kv_run ls --hdd "$F/ntfs_main.img" @0 -r --deleted --json
[ "$(jq -r '.[] | select(.name == "orphan.txt") | .path' <<<"$KV_OUT")" = "$lost" ] ||
  kv_die "ls: path of the orphan: $(jq -c '.[] | select(.path | test("^!"))' <<<"$KV_OUT")"
kv_run ls --hdd "$F/ntfs_main.img" @0 -r --deleted
kv_expect_in "$KV_OUT" "ls: lost items" "  $lost"
kv_run recover --hdd "$F/ntfs_main.img" @0 --to "$KV_WORK/lost" --deleted-only
cmp -s "lost/$lost" <("$KV_PROGRAM" cat --hdd "$F/ntfs_main.img" @0 "/$lost") ||
  kv_die "recover and cat of $lost: $(find lost)"
# With standard error on a terminal, a progress line there (script(1) gives the program one).
if command -v script >/dev/null; then
  script -qec "$(printf '%q ' "$KV_PROGRAM" recover --hdd "$F/ntfs_main.img" @0 --to "$KV_WORK/tty")" \
    /dev/null </dev/null >tty.out
  grep -qa $'\r.*copied  100%' tty.out || kv_die "recover on a terminal: no progress line: $(cat -v tty.out)"
  grep -qa "319 copied, 0 damaged" tty.out || kv_die "recover on a terminal: no summary"
fi
# A second run keeps what is there, and says so.
kv_run recover --hdd "$F/ntfs_main.img" @0 /rootgone.txt --to "$KV_WORK/del" --names=dos
kv_expect_status 0 "recover again"
kv_expect_in "$KV_ERR" "recover again" "0 copied, 0 damaged, 0 failed, 1 skipped"
# A live file named with --deleted-only is left, with a note that says why.
kv_run recover --hdd "$mbr" C: /HELLO.TXT --to "$KV_WORK/live" --deleted-only
kv_expect_status 0 "recover --deleted-only of a live file"
kv_expect_in "$KV_ERR" "recover --deleted-only of a live file" "/HELLO.TXT: not deleted"
[ -z "$(find live -type f)" ] || kv_die "recover --deleted-only wrote a live file"
# Damaged files (a looping chain, a chain leaving the volume) make status 1.
touch marker
kv_run recover --hdd "$F/hostile_fat16.img" @0 --to "$KV_WORK/hostile"
kv_expect_status 1 "recover damaged"
kv_expect_in "$KV_ERR" "recover damaged" "LOOP.BIN: file has been overwritten or damaged"
kv_expect_in "$KV_ERR" "recover damaged" "2 damaged"
# Names from the disk never leave the destination.
[ -z "$(find "$KV_WORK" -path "$KV_WORK/hostile" -prune -o -newer marker -type f ! -name '.std*' -print)" ] ||
  kv_die "recover wrote outside its destination"

# A read error in the root folder (its second sector, in a rescue map's unrescued area): what
# was read is listed and copied, and the command ends with status 1, as for a damaged folder.
export MTOOLS_SKIP_CHECK=1
truncate -s 1M rootbad.img
mkfs.fat -F 12 -s 1 rootbad.img >/dev/null
echo one >one.txt
mcopy -i rootbad.img one.txt ::ONE.TXT
u16() { od -An -tu2 -j "$1" -N 2 rootbad.img | tr -d ' '; }
root=$(($(u16 14) + $(od -An -tu1 -j 16 -N 1 rootbad.img | tr -d ' ') * $(u16 22)))
printf '0x00000000  +\n0x00000000  0x%08X  +\n0x%08X  0x00000200  -\n0x%08X  0x%08X  +\n' \
  $(((root + 1) * 512)) $(((root + 1) * 512)) $(((root + 2) * 512)) $((1048576 - (root + 2) * 512)) \
  >rootbad.map
for command in "ls" "ls --json"; do
  kv_run $command --hdd rootbad.img --badmap 80h=rootbad.map @0
  kv_expect_status 1 "$command of a root with a read error"
  kv_expect_in "$KV_OUT" "$command of a root with a read error" "ONE.TXT"
  kv_expect_in "$KV_ERR" "$command of a root with a read error" "/: error reading folder structure"
done
kv_run recover --hdd rootbad.img --badmap 80h=rootbad.map @0 --to "$KV_WORK/rootbad"
kv_expect_status 1 "recover of a root with a read error"
kv_expect_in "$KV_ERR" "recover of a root with a read error" "1 copied, 0 damaged, 1 failed"
[ "$(cat rootbad/ONE.TXT)" = one ] || kv_die "recover of a root with a read error: ONE.TXT"
kv_run recover --hdd rootbad.img @0 --to "$KV_WORK/rootgood"
kv_expect_status 0 "recover of a sound root"

# A disk being examined is never written, whatever name leads to it: here the image itself
# stands in the destination under the name of the file being recovered.
mkdir guard
cp "$mbr" guard/HELLO.TXT
before=$(sha256sum <guard/HELLO.TXT)
kv_run recover --hdd guard/HELLO.TXT C: /HELLO.TXT --to guard --overwrite
kv_expect_status 1 "examined disk"
kv_expect_in "$KV_ERR" "examined disk" "File is a disk being examined."
kv_expect_in "$KV_ERR" "examined disk" "0 copied, 0 damaged, 1 failed"
[ "$(sha256sum <guard/HELLO.TXT)" = "$before" ] || kv_die "examined disk: the image changed"

# The README's script: every deleted file of every volume of a disk in three commands.
script=$(sed -n '/^    # recover-deleted: begin/,/^    # recover-deleted: end/p' \
  "$here/../../README.md" | sed 's/^    //')
[ -n "$script" ] || kv_die "README: no recover-deleted script"
cp "$mbr" disk.img
PATH=$(dirname "$KV_PROGRAM"):$PATH bash -c "$script" >readme.out 2>&1 || kv_die "README script: $(cat readme.out)"
[ "$(find recovered -type f | sort | tr '\n' ' ')" = "recovered/F/_ONE.TXT " ] ||
  kv_die "README script: $(find recovered)"
echo "subcommands: ok"
