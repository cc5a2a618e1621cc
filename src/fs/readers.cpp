#include "fs/readers.h"

#include <array>

#include "disk/boot_recognition.h"
#include "disk/partition.h"
#include "fs/exfat_file_system.h"
#include "fs/ext_file_system.h"
#include "fs/fat_file_system.h"
#include "fs/ntfs_file_system.h"

namespace kv {

namespace {

// The kind the boot sector at `sector` of the source is recognised as.
FsKind recognisedAt(SectorSource& source, uint64_t sector) {
  if (source.readSector(sector) != 0) return FsKind::none;
  uint64_t claimed = 0;
  return fsKindOfType(recogniseBootSector(sectorBuffer, claimed, 1));
}

template <FsKind K>
bool probeSectorZero(SectorSource& source) {
  return recognisedAt(source, 0) == K;
}

bool probeExfat(SectorSource& source) {
  // A main boot sector that is wiped is told by the backup region's first sector at 12.
  for (uint64_t sector : {uint64_t{0}, uint64_t{bootlayout::kExfatBackupBootSector}})
    if (source.readSector(sector) == 0 && isExfatBootSector(sectorBuffer)) return true;
  return false;
}

// An ext superblock 1024 bytes in telling this kind (ext2, ext3 or ext4 by its features).
template <FsKind K>
bool probeExt(SectorSource& source) {
  std::array<uint8_t, 2 * kSectorSize> bytes{};
  if (!source.read(2, 2, bytes).ok()) return false;
  uint64_t count = 0;
  return fsKindOfType(recogniseExtSuperblock(bytes, count)) == K;
}

template <class Reader>
std::unique_ptr<FileSystem> makeOver(SectorSource* source, uint64_t, ProgressCallback) {
  return std::make_unique<Reader>(source);
}

std::unique_ptr<FileSystem> makeNtfs(SectorSource* source, uint64_t volumeSectors,
                                     ProgressCallback folderProgress) {
  return std::make_unique<NtfsFileSystem>(source, volumeSectors, std::move(folderProgress));
}

std::vector<BootRow> fat1216Rows(const SectorBuffer& boot) { return fatBootRows(boot, false); }
std::vector<BootRow> fat32Rows(const SectorBuffer& boot) { return fatBootRows(boot, true); }

}  // namespace

const ReaderInfo kReaders[] = {
    {FsKind::fat12, "FAT12", probeSectorZero<FsKind::fat12>, makeOver<Fat12FileSystem>,
     fat1216Rows, false},
    {FsKind::fat16, "FAT16", probeSectorZero<FsKind::fat16>, makeOver<Fat16FileSystem>,
     fat1216Rows, false},
    {FsKind::fat32, "FAT32", probeSectorZero<FsKind::fat32>, makeOver<Fat32FileSystem>, fat32Rows,
     false},
    {FsKind::ntfs, "NTFS", probeSectorZero<FsKind::ntfs>, makeNtfs, ntfsBootRows, false},
    {FsKind::exfat, "exFAT", probeExfat, makeOver<ExfatFileSystem>, exfatBootRows, true},
    {FsKind::ext2, "ext2", probeExt<FsKind::ext2>, makeOver<ExtFileSystem>, extBootRows, true},
    {FsKind::ext3, "ext3", probeExt<FsKind::ext3>, makeOver<ExtFileSystem>, extBootRows, true},
    {FsKind::ext4, "ext4", probeExt<FsKind::ext4>, makeOver<ExtFileSystem>, extBootRows, true},
};
const size_t kReaderCount = std::size(kReaders);

const ReaderInfo* readerOf(FsKind kind) {
  for (const ReaderInfo& r : kReaders)
    if (r.kind == kind) return &r;
  return nullptr;
}

std::unique_ptr<FileSystem> makeReader(FsKind kind, SectorSource* source, uint64_t volumeSectors,
                                       ProgressCallback folderProgress) {
  const ReaderInfo* reader = readerOf(kind);
  if (reader == nullptr) return nullptr;
  // 07h stands for exFAT as well as NTFS: a volume under it whose type was not refined at
  // start-up (its main boot sector wiped, say) is exFAT when its boot region says so and the
  // exFAT reader mounts it.
  if (kind == FsKind::ntfs && source != nullptr && probeExfat(*source)) {
    auto exfat = readerOf(FsKind::exfat)->make(source, volumeSectors, nullptr);
    if (exfat->isValid()) return exfat;
  }
  return reader->make(source, volumeSectors, std::move(folderProgress));
}

}  // namespace kv
