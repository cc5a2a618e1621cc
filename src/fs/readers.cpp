#include "fs/readers.h"

#include <array>

#include "base/bytes.h"
#include "disk/boot_recognition.h"
#include "disk/ext_superblock.h"
#include "disk/partition.h"
#include "fs/exfat_file_system.h"
#include "fs/ext_file_system.h"
#include "fs/fat_file_system.h"
#include "fs/ntfs_file_system.h"

namespace kv {

namespace {

// The FAT and NTFS boot-sector tests of the boot layout, for the row of kind K: the code the
// layout answers when it is K's (an exFAT boot sector, under NTFS's code, is not NTFS's).
template <FsKind K>
RecognisedVolume recogniseLayout(std::span<const uint8_t> sector, uint16_t useLba, SectorSource*) {
  uint64_t claimed = 0;
  const uint8_t type = recogniseBootSector(sector, claimed, useLba);
  if (fsKindOfType(type) != K || isExfatBootSector(sector)) return {};
  return {K, type, claimed};
}

RecognisedVolume recogniseExfat(std::span<const uint8_t> sector, uint16_t, SectorSource*) {
  if (!isExfatBootSector(sector)) return {};
  // The length in the disk's sectors, as the layout's test counts it.
  uint64_t claimed = 0;
  recogniseBootSector(sector, claimed, 1);
  return {FsKind::exfat, kRecognisedNtfs, claimed};
}

template <FsKind K>
bool probeSectorZero(SectorSource& source) {
  if (source.readSector(0) != 0) return false;
  return readerOf(K)->recognise(std::span(sectorBuffer).first(source.sectorBytes()), 1, nullptr)
             .kind == K;
}

bool probeExfat(SectorSource& source) {
  // A main boot sector that is wiped is told by the backup region's first sector at 12.
  for (uint64_t sector : {uint64_t{0}, uint64_t{bootlayout::kExfatBackupBootSector}})
    if (source.readSector(sector) == 0 &&
        isExfatBootSector(std::span(sectorBuffer).first(source.sectorBytes())))
      return true;
  return false;
}

// An ext volume of this kind (ext2, ext3 or ext4 by its superblock's features), told by its
// superblock 1024 bytes in, which the first sector does not hold: read through `volume`. It
// keeps the code of the table it stands in (83h, "Linux"); its length is in the volume's sectors.
template <FsKind K>
RecognisedVolume recogniseExt(std::span<const uint8_t>, uint16_t, SectorSource* volume) {
  static_assert(kExtSuperblockOffset + kExtSuperblockSize <= kVolumeTestReach);
  std::array<uint8_t, kExtSuperblockSize> bytes{};
  if (volume == nullptr || !readBytesAt(*volume, kExtSuperblockOffset, bytes)) return {};
  uint64_t count = 0;
  if (recogniseExtSuperblock(bytes, count) != K) return {};
  return {K, kRecognisedLinux, count / (volume->sectorBytes() / kSectorSize)};
}

template <FsKind K>
bool probeExt(SectorSource& source) {
  return recogniseExt<K>({}, 0, &source).kind == K;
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
    {FsKind::fat12, "FAT12", recogniseLayout<FsKind::fat12>, probeSectorZero<FsKind::fat12>,
     makeOver<Fat12FileSystem>, fat1216Rows, false},
    {FsKind::fat16, "FAT16", recogniseLayout<FsKind::fat16>, probeSectorZero<FsKind::fat16>,
     makeOver<Fat16FileSystem>, fat1216Rows, false},
    {FsKind::fat32, "FAT32", recogniseLayout<FsKind::fat32>, probeSectorZero<FsKind::fat32>,
     makeOver<Fat32FileSystem>, fat32Rows, false},
    {FsKind::ntfs, "NTFS", recogniseLayout<FsKind::ntfs>, probeSectorZero<FsKind::ntfs>, makeNtfs,
     ntfsBootRows, false},
    {FsKind::exfat, "exFAT", recogniseExfat, probeExfat, makeOver<ExfatFileSystem>, exfatBootRows,
     true},
    {FsKind::ext2, "ext2", recogniseExt<FsKind::ext2>, probeExt<FsKind::ext2>, makeOver<ExtFileSystem>,
     extBootRows, true},
    {FsKind::ext3, "ext3", recogniseExt<FsKind::ext3>, probeExt<FsKind::ext3>, makeOver<ExtFileSystem>,
     extBootRows, true},
    {FsKind::ext4, "ext4", recogniseExt<FsKind::ext4>, probeExt<FsKind::ext4>, makeOver<ExtFileSystem>,
     extBootRows, true},
};
const size_t kReaderCount = std::size(kReaders);

const ReaderInfo* readerOf(FsKind kind) {
  for (const ReaderInfo& r : kReaders)
    if (r.kind == kind) return &r;
  return nullptr;
}

RecognisedVolume recogniseByReaders(std::span<const uint8_t> sector, uint16_t useLba,
                                    SectorSource* volume) {
  for (const ReaderInfo& r : kReaders) {
    const RecognisedVolume v = r.recognise(sector, useLba, volume);
    if (v.kind != FsKind::none) return v;
  }
  return {};
}

namespace {
// The layers below the readers (the scan, GPT, the geometry probe, the start-up's type check)
// recognise volumes by this table from the time the program loads: this file is always linked,
// the reader factory being in it.
[[maybe_unused]] const bool kTestInstalled = (setVolumeTest(recogniseByReaders), true);
}  // namespace

namespace {
// The reader whose name stands for a row: the kind's, where the code does not tell it.
const ReaderInfo* namingReader(uint8_t type, FsKind kind) {
  return kind != fsKindOfType(type) ? readerOf(kind) : nullptr;
}
}  // namespace

const char* volumeTypeName(uint8_t type, FsKind kind) {
  const ReaderInfo* reader = namingReader(type, kind);
  return reader != nullptr ? reader->name : partitionTypeName(type);
}

std::string volumeTypeRowName(uint8_t type, FsKind kind) {
  const ReaderInfo* reader = namingReader(type, kind);
  return reader != nullptr ? reader->name : partitionTypeRowName(type);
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
