// The kind of file system a volume holds: which reader reads it. A value of its own, beside the
// partition type code that a table entry or the boot-sector recogniser gives (07h stands for
// NTFS and exFAT alike).
#pragma once

#include <cstdint>

namespace kv {

enum class FsKind : uint8_t { none, fat12, fat16, fat32, ntfs, exfat, ext2, ext3, ext4 };

inline bool isFatKind(FsKind k) {
  return k == FsKind::fat12 || k == FsKind::fat16 || k == FsKind::fat32;
}

}  // namespace kv
