# Host option errors: one "korvedan: " prefix, exit status 2.
source "$(dirname "$0")/lib.sh"
kv_cli_setup "$@"
truncate -s 1M disk.img

check() {
  local name=$1 expected=$2; shift 2
  kv_run "$@"
  kv_expect_status 2 "$name"
  local first=${KV_ERR%%$'\n'*}
  [[ $first == "korvedan: "* ]] || kv_die "$name: no prefix: $first"
  kv_expect_not_in "$first" "$name" "korvedan: korvedan:"
  kv_expect_in "$first" "$name" "$expected"
}

check "missing disk" "--hdd: cannot open" --hdd "$KV_WORK/missing.img"
check "unknown option" "unknown option --bogus" --bogus
check "drive without folder" "not an existing folder" --hdd disk.img --drive "C=$KV_WORK/none"
printf "0x00000000  +\n0x00000000  0x00100000  +\n" >map.txt
check "rescue map without disk" "there is no disk 81h" --hdd disk.img --badmap 81h=map.txt
echo "host errors: ok"
