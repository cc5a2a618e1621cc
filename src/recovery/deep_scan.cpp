#include "recovery/deep_scan.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/constants.h"
#include "disk/split_sector_source.h"
#include "fs/exfat_file_system.h"
#include "fs/exfat_found_sets.h"
#include "fs/fat_file_system.h"
#include "fs/fat_found_folders.h"
#include "fs/fat_found_tree.h"
#include "fs/ntfs_boot.h"
#include "fs/ntfs_file_system.h"
#include "fs/ntfs_found_records.h"
#include "platform/bios_disk.h"

namespace kv {

namespace {

// The cluster size assumed when neither the volume nor the old MFT tells one (4 KiB).
constexpr uint8_t kDefaultSectorsPerCluster = 8;

// Where the live MFT lies and how many records it holds, so that the scan leaves them out.
struct LiveMft {
  uint64_t base = 0;
  uint32_t recordBytes = 0;
  uint32_t records = 0;
  uint8_t sectorsPerCluster = 0;
};

LiveMft liveMftOf(SectorSource& source, FileSystem* live) {
  LiveMft m;
  if (live != nullptr && live->isValid() && live->kind() == FsKind::ntfs) {
    const auto& ntfs = static_cast<const NtfsFileSystem&>(*live);
    if (!ntfs.mftRunList().empty()) m.base = ntfs.mftRunList().runs().front().start;
    m.recordBytes = static_cast<uint32_t>(ntfs.sectorsPerRecord()) * kSectorSize;
    m.records = ntfs.recordCount();
    m.sectorsPerCluster = ntfs.boot().sectorsPerCluster;
    return m;
  }
  // A boot sector that still reads as NTFS gives the cluster size at least.
  SectorBuffer boot{};
  if (source.read(0, 1, boot).ok() && checkNtfsBoot(boot) == NtfsBootCheck::ok)
    m.sectorsPerCluster = parseNtfsBoot(boot).sectorsPerCluster;
  return m;
}

// The trees of the old FAT volumes whose folders were found. The live volume's layout, when it
// is FAT, places the folders of an old volume of the same size and format; its own folders
// (clusters its FAT holds) are left out, the live reader showing them.
void addFatTrees(SectorSource& source, const FoundFolderCollector& folders, uint64_t bound,
                 FileSystem* live, DeepScanResult& result) {
  FoundFatLayout liveLayout;
  bool liveFat = live != nullptr && live->isValid() && isFatKind(live->kind());
  if (liveFat) {
    const FatVolumeParams& p = static_cast<const FatFileSystem&>(*live).volumeParams();
    // A cluster of more than 255 512-byte sectors (a volume of 4096-byte sectors) has no layout
    // of the found folders: the live volume places none of them.
    liveFat = p.sectorsPerCluster <= UINT8_MAX;
    liveLayout = {p.dataStart(), static_cast<uint8_t>(liveFat ? p.sectorsPerCluster : 0)};
  }
  for (FoundFatVolume& v : folders.volumes(liveFat ? &liveLayout : nullptr)) {
    if (result.trees.size() >= kMaxDeepTrees) break;
    const bool sameLayout = liveFat && v.layout == liveLayout;
    if (sameLayout)
      std::erase_if(v.folders, [live](const FoundFatFolder& f) { return live->isAllocated(f.cluster); });
    if (v.folders.empty()) continue;
    const std::string name = "FAT_" + std::to_string(v.layout.clusterTwoSector);
    auto fs = std::make_unique<FoundFatFileSystem>(&source, std::move(v), bound,
                                                   sameLayout ? live->kind() : FsKind::none);
    if (!fs->isValid() || fs->topFolders().empty()) continue;
    const uint32_t items = fs->itemCount();
    result.trees.push_back({name, items, std::move(fs)});
  }
}

}  // namespace

DeepScanResult runDeepScan(SectorSource& source, uint64_t volumeSectors, FileSystem* live,
                           DeepScanReporter* reporter) {
  DeepScanResult result;
  FoundRecordCollector records;
  FoundFolderCollector folders;
  // Old exFAT entry sets are looked for in the live exFAT volume's heap.
  std::optional<FoundExfatSetCollector> exfatSets;
  const ExfatFileSystem* liveExfat =
      live != nullptr && live->isValid() && live->kind() == FsKind::exfat
          ? static_cast<const ExfatFileSystem*>(live)
          : nullptr;
  if (liveExfat != nullptr) exfatSets.emplace(liveExfat->boot(), live);
  std::vector<uint8_t> buffer(kDeepScanReadSectors * kSectorSize);
  // The records and folders are found in 512-byte sectors, as the readers count: a volume on a
  // disk of larger sectors is read through the 512-byte view of it.
  SplitSectorSource view(source);
  SectorSource& in = source.sectorBytes() > kSectorSize ? view : source;
  volumeSectors *= source.sectorBytes() > kSectorSize ? source.sectorBytes() / kSectorSize : 1;
  uint64_t at = 0;
  while (volumeSectors == 0 || at < volumeSectors) {
    const uint64_t count = volumeSectors == 0 ? kDeepScanReadSectors
                                              : std::min(kDeepScanReadSectors, volumeSectors - at);
    const SectorRead r = in.read(at, count, buffer);
    const uint64_t got = r.ok() ? count : r.done;
    // "Sector not found": the read went past the source's end.
    if (got == 0 && r.status == kBiosSectorNotFound) break;
    uint64_t next = at + got;
    if (got != 0) {
      const std::span<const uint8_t> bytes(buffer.data(), got * kSectorSize);
      next = records.scan(at, bytes, at);
      // A record left at the buffer's end is read again from its start, unless the read ended
      // there: then nothing follows it.
      if (next <= at || got < count) next = at + got;
      // The folders and sets are looked for only in the sectors not read again, so that none is
      // found twice.
      const std::span<const uint8_t> once = bytes.first((next - at) * kSectorSize);
      folders.scan(at, once);
      if (exfatSets) exfatSets->scan(at, once);
    }
    if (!r.ok()) {
      // The sector that failed is passed over; the scan goes on after it.
      ++result.unreadableSectors;
      next = at + got + 1;
    }
    result.sectorsRead += next - at;
    at = next;
    if (reporter != nullptr && !reporter->progress(at, volumeSectors,
                                                records.recordsFound() + folders.folders().size() +
                                                    (exfatSets ? exfatSets->setsFound() : 0))) {
      result.stopped = true;
      break;
    }
  }
  result.recordsFound = records.recordsFound();
  result.foldersFound = folders.folders().size();

  const LiveMft liveMft = liveMftOf(source, live);
  const uint8_t fallback =
      liveMft.sectorsPerCluster != 0 ? liveMft.sectorsPerCluster : kDefaultSectorsPerCluster;
  const uint64_t bound = volumeSectors != 0 ? volumeSectors : at;
  for (const FoundMft& mft : records.groups(liveMft.base, liveMft.recordBytes, liveMft.records)) {
    if (result.trees.size() >= kMaxDeepTrees) break;
    const uint8_t spc = foundMftClusterSize(source, mft, fallback);
    auto fs = std::make_unique<NtfsFileSystem>(&source, mft, spc, bound);
    if (!fs->isValid()) continue;
    result.trees.push_back({"MFT_" + std::to_string(mft.baseSector), mft.userRecords(),
                            std::move(fs)});
  }
  addFatTrees(source, folders, bound, live, result);
  if (exfatSets && result.trees.size() < kMaxDeepTrees) {
    std::vector<FoundExfatTop> tops = exfatSets->tops();
    if (!tops.empty()) {
      const ExfatBoot& layout = liveExfat->boot();
      auto fs = std::make_unique<ExfatFileSystem>(&source, layout, std::move(tops));
      result.trees.push_back({"EXFAT_" + std::to_string(layout.heapOffset),
                              static_cast<uint32_t>(exfatSets->setsFound()), std::move(fs)});
    }
  }
  return result;
}

}  // namespace kv
