# The Debian package made from the build beside the program: its fields and the files it installs.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
kv_cli_setup "$@"
build=$(dirname "$KV_PROGRAM")
command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "no cpack or dpkg-deb: skipped"; exit 0; }
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$KV_WORK/pkg" >"$KV_WORK/cpack.log" 2>&1 ||
  kv_die "cpack: $(cat "$KV_WORK/cpack.log")"
deb=$(find "$KV_WORK/pkg" -maxdepth 1 -name 'korvedan_*.deb')
[ -n "$deb" ] || kv_die "no package in $(ls "$KV_WORK/pkg")"

# Every dependency named once.
depends=$(dpkg-deb -f "$deb" Depends)
kv_expect_in "$depends" "Depends" "libncursesw6"
dups=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | sort | uniq -d)
[ -z "$dups" ] || kv_die "Depends names $dups more than once: $depends"

# The description names every file system the readers browse.
description=$(dpkg-deb -f "$deb" Description)
kv_expect_in "$description" "Description" "exFAT"
kv_expect_in "$(head -1 <<<"$description")" "summary" "exFAT"

# The documentation folder Debian expects: copyright and a compressed changelog.
files=$(dpkg-deb -c "$deb")
for f in share/doc/korvedan/copyright share/doc/korvedan/changelog.gz; do
  kv_expect_in "$files" "package files" "$f"
done
mkdir "$KV_WORK/root" && dpkg-deb -x "$deb" "$KV_WORK/root"
changelog=$(find "$KV_WORK/root" -path '*/share/doc/korvedan/changelog.gz')
kv_expect_in "$(gzip -dc "$changelog" | head -1)" "changelog" \
  "korvedan ($(dpkg-deb -f "$deb" Version))"
echo "debian_package: ok"
