#include "disk/sector_size.h"

#include <algorithm>
#include <array>

#include "base/bytes.h"
#include "disk/boot_layout.h"
#include "disk/boot_signature.h"
#include "disk/partition.h"

namespace kv {

namespace bl = bootlayout;

namespace {

constexpr uint8_t kFirstHardDisk = 0x80;
constexpr uint8_t kTypeEmpty = 0x00;
constexpr uint8_t kTypeGptProtective = 0xEE;
constexpr std::string_view kGptSignature = "EFI PART";
// 512-byte sectors in one 4096-byte sector.
constexpr uint64_t kSmallPerLarge = kMaxSectorSize / kSectorSize;

bool bytesAre(std::span<const uint8_t> s, size_t offset, std::string_view text) {
  return offset + text.size() <= s.size() &&
         std::equal(text.begin(), text.end(), s.begin() + static_cast<ptrdiff_t>(offset),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Sector `n` of the image in 512-byte units (the image is read so while its size is unknown).
bool readSmall(HostDisk& disk, uint64_t n, std::array<uint8_t, kSectorSize>& out) {
  return disk.readSector(n, out) == HostReadStatus::ok;
}

bool gptHeaderAt(HostDisk& disk, uint64_t smallSector) {
  std::array<uint8_t, kSectorSize> s{};
  return readSmall(disk, smallSector, s) && bytesAre(s, 0, kGptSignature);
}

}  // namespace

uint32_t bootSectorBytesPerSector(std::span<const uint8_t> s) {
  if (s.size() < kSectorSize || !hasBootSignature(s)) return 0;
  if (bytesAre(s, bl::kOemName, bl::kExfatOemName)) {
    const uint8_t shift = le8(s, bl::kExfatSectorShift);
    return shift >= 9 && shift <= 12 ? uint32_t{1} << shift : 0;
  }
  if (s[bl::kJump] != 0xEB && s[bl::kJump] != 0xE9) return 0;
  const uint16_t bytes = le16(s, bl::kBytesPerSector);
  return bytes >= kSectorSize && bytes <= kMaxSectorSize && (bytes & (bytes - 1)) == 0 ? bytes : 0;
}

SectorSizeFinding detectSectorSize(HostDisk& disk) {
  if (disk.sectorBytes() != kSectorSize) return {disk.sectorBytes(), {}};
  if (gptHeaderAt(disk, 1)) return {};
  if (gptHeaderAt(disk, kSmallPerLarge)) return {kMaxSectorSize, "a GPT header at byte 4096"};
  std::array<uint8_t, kSectorSize> mbr{};
  if (!readSmall(disk, 0, mbr) || !hasBootSignature(mbr)) return {};
  for (const PartitionEntry& e : decodePartitionTable(mbr)) {
    if (e.partitionType == kTypeEmpty || e.partitionType == kTypeGptProtective ||
        partitionClass(e.partitionType) == ClassExtended || e.relativeSector == 0)
      continue;
    std::array<uint8_t, kSectorSize> s{};
    if (readSmall(disk, e.relativeSector, s) && bootSectorBytesPerSector(s) == kSectorSize)
      return {};  // a volume where the entry points in 512-byte sectors
    if (readSmall(disk, uint64_t{e.relativeSector} * kSmallPerLarge, s) &&
        bootSectorBytesPerSector(s) == kMaxSectorSize)
      return {kMaxSectorSize, "an MBR entry, counted in 4096-byte sectors, points at a boot sector of 4096 bytes per sector"};
  }
  return {};
}

std::string applySectorSizes(HostBiosDisk& bios, const std::map<uint8_t, uint32_t>& given,
                             std::string& notes) {
  for (int i = 0; i < kHostHardDiskCount; ++i) {
    const auto drive = static_cast<uint8_t>(kFirstHardDisk + i);
    HostDisk* disk = bios.hostDisk(drive);
    if (!disk) continue;
    const std::string name = std::to_string(drive - kFirstHardDisk + 80) + "h";
    if (auto g = given.find(drive); g != given.end()) {
      if (!disk->setSectorBytes(g->second))
        return "--sector-size " + name + "=" + std::to_string(g->second) + ": " + disk->path() +
               " is a device of " + std::to_string(disk->sectorBytes()) + "-byte sectors";
      continue;
    }
    if (disk->isBlockDevice()) continue;
    const SectorSizeFinding found = detectSectorSize(*disk);
    if (found.bytes == kSectorSize) continue;
    disk->setSectorBytes(found.bytes);
    disk->setSectorSizeDetected(true);
    notes += "korvedan: " + disk->path() + " (" + name + ") read in " +
             std::to_string(found.bytes) + "-byte sectors: " + found.reason +
             " (give --sector-size " + name + "=512 to read it otherwise)\n";
  }
  return {};
}

}  // namespace kv
