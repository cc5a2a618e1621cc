// The exFAT structures decoded without a volume: the boot sector and its region checksum, entry
// sets and their checksum, the up-case table.
#include <algorithm>

#include "base/bytes.h"
#include "disk/boot_layout.h"
#include "disk/boot_recognition.h"
#include "fs/exfat_file_system.h"

namespace kv {

namespace bl = bootlayout;

namespace {

// Offsets inside the entries of a set.
constexpr size_t kSecondaryCount = 1;
constexpr size_t kSetChecksum = 2;
constexpr size_t kFileAttributes = 4;
constexpr size_t kModifiedTimestamp = 12;
constexpr size_t kModified10ms = 21;
constexpr size_t kModifiedUtcOffset = 23;
constexpr size_t kStreamFlags = 1;
constexpr size_t kStreamNameLength = 3;
constexpr size_t kStreamValidLength = 8;
constexpr size_t kStreamFirstCluster = 20;
constexpr size_t kStreamDataLength = 24;
constexpr size_t kNameUnits = 2;
constexpr uint8_t kMinSecondaries = 2;
constexpr uint8_t kMaxSecondaries = 18;

}  // namespace

ExfatBoot ExfatBoot::decode(std::span<const uint8_t> s) {
  ExfatBoot b;
  b.volumeLength = le64(s, bl::kExfatVolumeLength);
  b.fatOffset = le32(s, bl::kExfatFatOffset);
  b.fatLength = le32(s, bl::kExfatFatLength);
  b.heapOffset = le32(s, bl::kExfatHeapOffset);
  b.clusterCount = le32(s, bl::kExfatClusterCount);
  b.rootCluster = le32(s, bl::kExfatRootCluster);
  b.serial = le32(s, bl::kExfatSerial);
  b.volumeFlags = le16(s, bl::kExfatVolumeFlags);
  b.clusterShift = le8(s, bl::kExfatClusterShift);
  b.fatCount = le8(s, bl::kExfatFatCount);
  b.percentInUse = le8(s, bl::kExfatPercentInUse);
  return b;
}

void ExfatBoot::scaleTo512(uint32_t scale) {
  volumeLength *= scale;
  fatOffset *= scale;
  fatLength *= scale;
  heapOffset *= scale;
  for (uint32_t s = scale; s > 1; s >>= 1) ++clusterShift;
}

uint32_t exfatBootChecksum(std::span<const uint8_t> region, uint32_t sectorBytes) {
  uint32_t sum = 0;
  const size_t bytes = std::min<size_t>(region.size(), bl::kExfatChecksummedSectors * sectorBytes);
  for (size_t i = 0; i < bytes; ++i) {
    if (i == bl::kExfatVolumeFlags || i == bl::kExfatVolumeFlags + 1 ||
        i == bl::kExfatPercentInUse)
      continue;
    sum = rotateAdd(sum, region[i]);
  }
  return sum;
}

bool exfatBootRegionValid(std::span<const uint8_t> region, uint32_t sectorBytes) {
  if (!isSupportedSectorSize(sectorBytes)) return false;
  if (region.size() < bl::kExfatBootRegionSectors * sectorBytes) return false;
  if (!isExfatBootSector(region.first(sectorBytes))) return false;
  const uint32_t sum = exfatBootChecksum(region, sectorBytes);
  const size_t at = bl::kExfatChecksumSector * sectorBytes;
  for (size_t i = 0; i < sectorBytes; i += 4)
    if (le32(region, at + i) != sum) return false;
  return true;
}

uint16_t exfatEntrySetChecksum(std::span<const uint8_t> entries, bool asInUse) {
  uint16_t sum = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == kSetChecksum || i == kSetChecksum + 1) continue;
    uint8_t b = entries[i];
    if (asInUse && i % kExfatEntrySize == 0) b |= kExfatEntryInUse;
    sum = rotateAdd(sum, b);
  }
  return sum;
}

bool decodeExfatEntrySet(std::span<const uint8_t> folder, size_t index, ExfatEntrySet& out) {
  const size_t total = folder.size() / kExfatEntrySize;
  if (index >= total) return false;
  auto entry = [&](size_t k) { return folder.subspan((index + k) * kExfatEntrySize, kExfatEntrySize); };
  const uint8_t type = entry(0)[0];
  const bool deleted = type == (kExfatEntryFile & ~kExfatEntryInUse);
  if (type != kExfatEntryFile && !deleted) return false;
  const uint8_t inUse = deleted ? 0 : kExfatEntryInUse;
  auto typeIs = [&](size_t k, uint8_t want) {
    return entry(k)[0] == static_cast<uint8_t>((want & ~kExfatEntryInUse) | inUse);
  };
  // The secondary entries that follow the primary in its state, whatever its count says; the
  // folder's end, a primary or an entry never used ends them.
  size_t run = 0;
  while (run < kMaxSecondaries && index + 1 + run < total) {
    const uint8_t t = entry(1 + run)[0];
    if ((t & kExfatEntryInUse) != inUse || (t & kExfatEntrySecondary) == 0) break;
    ++run;
  }
  if (run == 0 || !typeIs(1, kExfatEntryStream)) return false;
  const std::span<const uint8_t> stream = entry(1);
  size_t nameRun = 0;
  while (1 + nameRun < run && typeIs(2 + nameRun, kExfatEntryName)) ++nameRun;
  const uint8_t nameLength = stream[kStreamNameLength];
  const size_t nameEntries = (nameLength + kExfatNameUnitsPerEntry - 1) / kExfatNameUnitsPerEntry;
  const bool nameSound = nameLength != 0 && nameEntries <= nameRun;
  const uint8_t secondaries = entry(0)[kSecondaryCount];
  const bool countSound = secondaries >= kMinSecondaries && secondaries <= run && nameSound &&
                          nameEntries <= secondaries - 1u;
  // A set whose count cannot be trusted is taken as far as its secondaries run.
  const size_t entries = 1 + (countSound ? size_t{secondaries} : run);
  const std::span<const uint8_t> set = folder.subspan(index * kExfatEntrySize, entries * kExfatEntrySize);
  const uint16_t stored = le16(set, kSetChecksum);
  // A deleted set normally keeps the checksum of its entries in use; one whose deleting driver
  // wrote it again matches as it stands.
  const bool checksumSound = exfatEntrySetChecksum(set, true) == stored ||
                             (deleted && exfatEntrySetChecksum(set, false) == stored);

  out = ExfatEntrySet{};
  out.entries = entries;
  out.deleted = deleted;
  out.damaged = !countSound || !checksumSound;
  out.attributes = le16(entry(0), kFileAttributes);
  out.modified = le32(entry(0), kModifiedTimestamp);
  out.modified10ms = entry(0)[kModified10ms];
  out.modifiedUtcOffset = entry(0)[kModifiedUtcOffset];
  out.flags = stream[kStreamFlags];
  if (out.flags & kExfatAllocationPossible) {
    out.validLength = le64(stream, kStreamValidLength);
    out.dataLength = le64(stream, kStreamDataLength);
    out.firstCluster = le32(stream, kStreamFirstCluster);
  }
  out.validLength = std::min(out.validLength, out.dataLength);
  // A name length that its name entries cannot hold: the name is what they hold, up to the first
  // unit 0.
  const size_t units = nameSound ? nameLength : nameRun * kExfatNameUnitsPerEntry;
  out.name.reserve(units);
  for (size_t k = 0; k < nameRun && out.name.size() < units; ++k) {
    const std::span<const uint8_t> e = entry(2 + k);
    for (size_t u = 0; u < kExfatNameUnitsPerEntry && out.name.size() < units; ++u)
      out.name.push_back(static_cast<char16_t>(le16(e, kNameUnits + 2 * u)));
  }
  if (!nameSound) out.name.resize(std::min(out.name.size(), out.name.find(u'\0')));
  // Without a name there is nothing to list it by.
  return !out.name.empty();
}

uint32_t exfatTableChecksum(std::span<const uint8_t> stored) {
  uint32_t sum = 0;
  for (uint8_t b : stored) sum = rotateAdd(sum, b);
  return sum;
}

bool expandExfatUpcase(std::span<const uint8_t> stored, std::vector<char16_t>& table) {
  table.clear();
  table.reserve(0x10000);
  for (size_t i = 0; i + 1 < stored.size() && table.size() < 0x10000; i += 2) {
    const uint16_t unit = le16(stored, i);
    if (unit == 0xFFFF && i + 3 < stored.size()) {
      const uint32_t run = le16(stored, i + 2);
      if (table.size() + run > 0x10000) return false;
      for (uint32_t k = 0; k < run; ++k) table.push_back(static_cast<char16_t>(table.size()));
      i += 2;
      continue;
    }
    table.push_back(static_cast<char16_t>(unit));
  }
  if (table.empty()) return false;
  // Units past the stored mapping are their own up-case form.
  while (table.size() < 0x10000) table.push_back(static_cast<char16_t>(table.size()));
  return true;
}

}  // namespace kv
