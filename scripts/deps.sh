#!/usr/bin/env bash
# Installs what korvedan needs to build and test on Debian, when it is missing.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev
          dosfstools mtools fdisk ntfs-3g xz-utils tmux attr strace e2fsprogs python3
          exfatprogs exfat-fuse nlohmann-json3-dev sleuthkit jq zlib1g-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
