#include "disk/geometry.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/constants.h"
#include "disk/extended_chain.h"
#include "disk/partition.h"
#include "disk/boot_recognition.h"

namespace kv {

namespace {

constexpr uint8_t kFirstHardDisk = 0x80;
constexpr uint8_t kTypeEmpty = 0x00;
constexpr uint8_t kTypeGptProtective = 0xEE;

// 1 MiB (2048 sectors of 512 bytes, 256 of 4096), an old 63-sector track, or none.
constexpr uint32_t kMiB = 1048576;
constexpr uint32_t kOldTrackSectors = 63;
// A disk partitioned the old way puts its first volume one 63-sector track after the MBR; when
// that volume's boot sector is gone, a FAT32 volume still has its backup 6 sectors further on.
constexpr uint32_t kCylinderAlignedSectorsPerTrack = 63;
constexpr uint64_t kOldFirstVolume = 63;
constexpr uint64_t kOldFirstVolumeFat32Backup = kOldFirstVolume + 6;

ChainSectorReader hostChainReader(HostDisk& disk) {
  return [&disk](uint64_t sector, std::span<uint8_t, kSectorSize> out) {
    std::array<uint8_t, kMaxSectorSize> s{};
    if (disk.readSector(sector, s) != HostReadStatus::ok) return false;
    std::copy_n(s.begin(), kSectorSize, out.begin());
    return true;
  };
}

// Collects the first sectors of the partitions of the extended chain that starts at `base`:
// every entry of every record, logical drives counted from their EBR, links from the start of
// the extended partition.
void collectChainStarts(HostDisk& disk, uint64_t base, std::vector<uint64_t>& starts) {
  walkExtendedChain(base, hostChainReader(disk), [&](const ExtendedRecord& r) {
    for (const PartitionEntry& e : r.table) {
      if (e.partitionType == kTypeEmpty) continue;
      const bool link = partitionClass(e.partitionType) == ClassExtended;
      starts.push_back((link ? base : r.sector) + e.relativeSector);
    }
    return true;
  });
}

// True when `sector` of the disk holds the boot sector of a volume with a length that a reader takes
// (`fat32Only`: a FAT32 one).
bool volumeBootSectorAt(HostDisk& disk, uint64_t sector, bool fat32Only) {
  std::array<uint8_t, kMaxSectorSize> s{};
  if (disk.readSector(sector, s) != HostReadStatus::ok) return false;
  const RecognisedVolume v = recogniseVolume(std::span(s).first(disk.sectorBytes()), 1);
  if (v.kind == FsKind::none || v.sectorCount == 0) return false;
  return !fat32Only || v.kind == FsKind::fat32;
}

// Sectors per track of a disk whose partition table is empty or gone: 63 when the volume of an
// old cylinder-aligned layout is still there (its boot sector at 63, or its FAT32 backup at 69),
// else the 1 MiB alignment of today's tools.
uint32_t emptyTableSectorsPerTrack(HostDisk& disk) {
  if (volumeBootSectorAt(disk, kOldFirstVolume, false) ||
      volumeBootSectorAt(disk, kOldFirstVolumeFat32Backup, true))
    return kCylinderAlignedSectorsPerTrack;
  return kMiB / disk.sectorBytes();
}

}  // namespace

uint32_t alignmentSectorsPerTrack(HostDisk& disk) {
  std::array<uint8_t, kMaxSectorSize> sector0{};
  if (disk.readSector(0, sector0) != HostReadStatus::ok || !hasBootSignature(sector0))
    return emptyTableSectorsPerTrack(disk);
  const auto mbr = std::span(sector0).first<kSectorSize>();
  std::vector<uint64_t> starts;
  for (const PartitionEntry& e : decodePartitionTable(mbr)) {
    if (e.partitionType == kTypeEmpty || e.partitionType == kTypeGptProtective) continue;
    starts.push_back(e.relativeSector);
    if (partitionClass(e.partitionType) == ClassExtended)
      collectChainStarts(disk, e.relativeSector, starts);
  }
  if (starts.empty()) return emptyTableSectorsPerTrack(disk);
  for (uint32_t candidate : {kMiB / disk.sectorBytes(), kOldTrackSectors, uint32_t{1}})
    if (std::all_of(starts.begin(), starts.end(),
                    [candidate](uint64_t start) { return start % candidate == 0; }))
      return candidate;
  return 1;
}

void applyAlignmentGeometry(HostBiosDisk& bios) {
  for (int i = 0; i < kHostHardDiskCount; ++i) {
    const auto drive = static_cast<uint8_t>(kFirstHardDisk + i);
    if (!bios.needsSectorsPerTrack(drive)) continue;
    bios.setSectorsPerTrack(drive, alignmentSectorsPerTrack(*bios.hostDisk(drive)));
  }
}

}  // namespace kv
