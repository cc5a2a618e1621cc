#include "disk/gpt.h"

#include <algorithm>
#include <cstdio>

#include "base/bytes.h"
#include "base/conversions.h"
#include "disk/boot_recognition.h"

namespace kv {

std::array<GptTable, kPhysicalDriveCount> gptTables{};

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

constexpr uint8_t hexValue(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to the stored bytes: the first three fields
// little-endian, the last two as written.
constexpr Guid guidFromText(const char (&t)[37]) {
  Guid g{};
  // Byte i of the stored form comes from the hex pair at kPairAt[i] of the text.
  constexpr int kPairAt[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 16; ++i)
    g[i] = static_cast<uint8_t>(hexValue(t[kPairAt[i]]) << 4 | hexValue(t[kPairAt[i] + 1]));
  return g;
}

const GptTypeInfo kGptTypes[] = {
    {guidFromText("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), "EFI system", "EFI system", true},
    {guidFromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), "Basic data", "Basic data", true},
    {guidFromText("DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"), "Windows recovery", "Recovery", true},
    {guidFromText("E3C9E316-0B5C-4DB8-817D-F92DF00215AE"), "Microsoft reserved", "MS reserved",
     false},
    {guidFromText("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3"), "LDM metadata", "LDM metadata", false},
    {guidFromText("AF9B60A0-1431-4F62-BC68-3311714A69AD"), "LDM data", "LDM data", false},
    {guidFromText("E75CAF8F-F680-4CEE-AFA3-B001E56EFC2D"), "Storage Spaces", "Storage Spaces",
     false},
    {guidFromText("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), "Linux filesystem", "Linux", false},
    {guidFromText("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"), "Linux swap", "Linux swap", false},
    {guidFromText("E6D6D379-F507-44C2-A23C-238F2A3DF928"), "Linux LVM", "Linux LVM", false},
    {guidFromText("A19D880F-05FC-4D3B-A006-743F0F84911E"), "Linux RAID", "Linux RAID", false},
    {guidFromText("933AC7E1-2EB4-4F13-B844-0E14E2AEF915"), "Linux home", "Linux home", false},
    {guidFromText("4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709"), "Linux root (x86-64)", "Linux root",
     false},
    {guidFromText("21686148-6449-6E6F-744E-656564454649"), "BIOS boot", "BIOS boot", false},
    {guidFromText("48465300-0000-11AA-AA11-00306543ECAC"), "Apple HFS+", "Apple HFS+", false},
    {guidFromText("7C3457EF-0000-11AA-AA11-00306543ECAC"), "Apple APFS", "Apple APFS", false},
    {guidFromText("516E7CB4-6ECF-11D6-8FF8-00022D09712B"), "FreeBSD data", "FreeBSD", false},
};

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The header bytes the CRC covers, with the CRC field taken as zero.
uint32_t headerCrc(std::span<const uint8_t> sector, uint32_t headerSize) {
  std::array<uint8_t, kMaxSectorSize> copy{};
  std::copy_n(sector.begin(), headerSize, copy.begin());
  put32(copy, kGptHeaderCrc, 0);
  return gptCrc32(std::span<const uint8_t>(copy).first(headerSize));
}

// Reads the header at `lba` and its entry array. On ok `array` holds the array's bytes.
GptHeaderCheck readHeaderAndArray(uint64_t lba, uint64_t diskSectors, const GptSectorReader& read,
                                  uint32_t sectorBytes, GptHeader& header,
                                  std::vector<uint8_t>& array) {
  std::array<uint8_t, kMaxSectorSize> buffer{};
  const std::span<uint8_t> sector = std::span(buffer).first(sectorBytes);
  if (lba >= diskSectors || !read(lba, sector)) return GptHeaderCheck::unreadable;
  GptHeaderCheck check = checkGptHeader(sector, lba, diskSectors, header, sectorBytes);
  if (check != GptHeaderCheck::ok) return check;
  const uint64_t sectors = header.arraySectors();  // at most kGptMaxArrayBytes / 512
  array.assign(sectors * sectorBytes, 0);
  for (uint64_t i = 0; i < sectors; ++i) {
    std::span<uint8_t> out(array.data() + i * sectorBytes, sectorBytes);
    if (!read(header.entryArrayLba + i, out)) return GptHeaderCheck::arrayUnreadable;
  }
  array.resize(header.arrayBytes());
  if (gptCrc32(array) != header.entryArrayCrc) return GptHeaderCheck::badArrayCrc;
  return GptHeaderCheck::ok;
}

// The used entries of an array, each checked against the disk, the usable range and the entries
// before it.
std::vector<GptEntry> decodeEntries(const GptHeader& h, std::span<const uint8_t> array,
                                    uint64_t diskSectors) {
  std::vector<GptEntry> entries;
  for (uint32_t i = 0; i < h.entryCount; ++i) {  // entryCount <= kGptMaxEntryCount
    std::span<const uint8_t> raw = array.subspan(size_t{i} * h.entrySize, h.entrySize);
    GptEntry e;
    std::copy_n(raw.begin() + kGptEntryTypeGuid, 16, e.typeGuid.begin());
    if (isZeroGuid(e.typeGuid)) continue;
    e.number = i + 1;
    std::copy_n(raw.begin() + kGptEntryUniqueGuid, 16, e.uniqueGuid.begin());
    e.firstLba = le64(raw, kGptEntryFirstLba);
    e.lastLba = le64(raw, kGptEntryLastLba);
    e.attributes = le64(raw, kGptEntryAttributes);
    std::copy_n(raw.begin() + kGptEntryName, e.name.size(), e.name.begin());
    if (e.lastLba < e.firstLba)
      e.check = GptEntryCheck::lastBeforeFirst;
    else if (e.lastLba >= diskSectors)
      e.check = GptEntryCheck::outsideDisk;
    else if (e.firstLba < h.firstUsableLba || e.lastLba > h.lastUsableLba)
      e.check = GptEntryCheck::outsideUsable;
    else
      for (const GptEntry& before : entries) {  // bounded by kGptMaxEntryCount
        if (before.check != GptEntryCheck::ok) continue;
        if (e.firstLba <= before.lastLba && before.firstLba <= e.lastLba) {
          e.check = GptEntryCheck::overlaps;
          e.overlapsWith = before.number;
          break;
        }
      }
    entries.push_back(e);
  }
  return entries;
}

// Two sound headers describe the same table when they agree on everything but their own place.
bool sameTable(const GptHeader& primary, const GptHeader& backup) {
  return primary.diskGuid == backup.diskGuid && primary.firstUsableLba == backup.firstUsableLba &&
         primary.lastUsableLba == backup.lastUsableLba && primary.entryCount == backup.entryCount &&
         primary.entrySize == backup.entrySize && primary.entryArrayCrc == backup.entryArrayCrc &&
         primary.alternateLba == backup.myLba;
}

}  // namespace

std::string formatGuid(const Guid& g) {
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

bool isZeroGuid(const Guid& guid) {
  return std::all_of(guid.begin(), guid.end(), [](uint8_t b) { return b == 0; });
}

uint32_t crc32Update(uint32_t crc, std::span<const uint8_t> bytes) {
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t gptCrc32(std::span<const uint8_t> bytes) { return crc32Update(0, bytes); }

GptHeader GptHeader::decode(std::span<const uint8_t> s) {
  GptHeader h;
  h.revision = le32(s, kGptRevision);
  h.headerSize = le32(s, kGptHeaderSize);
  h.headerCrc = le32(s, kGptHeaderCrc);
  h.myLba = le64(s, kGptMyLba);
  h.alternateLba = le64(s, kGptAlternateLba);
  h.firstUsableLba = le64(s, kGptFirstUsableLba);
  h.lastUsableLba = le64(s, kGptLastUsableLba);
  if (s.size() >= kGptDiskGuid + 16) std::copy_n(s.begin() + kGptDiskGuid, 16, h.diskGuid.begin());
  h.entryArrayLba = le64(s, kGptEntryArrayLba);
  h.entryCount = le32(s, kGptEntryCount);
  h.entrySize = le32(s, kGptEntrySize);
  h.entryArrayCrc = le32(s, kGptEntryArrayCrc);
  return h;
}

GptHeaderCheck checkGptHeader(std::span<const uint8_t> sector, uint64_t lba,
                              uint64_t diskSectors, GptHeader& h, uint32_t sectorBytes) {
  if (!isSupportedSectorSize(sectorBytes)) sectorBytes = kSectorSize;
  if (sector.size() < kSectorSize || le64(sector, kGptSignatureOffset) != kGptSignature)
    return GptHeaderCheck::badSignature;
  h = GptHeader::decode(sector);
  h.sectorBytes = sectorBytes;
  if (h.headerSize < kGptMinHeaderSize || h.headerSize > std::min<uint64_t>(sectorBytes, sector.size()))
    return GptHeaderCheck::badHeaderSize;
  if (headerCrc(sector, h.headerSize) != h.headerCrc) return GptHeaderCheck::badHeaderCrc;
  if (h.myLba != lba) return GptHeaderCheck::wrongLba;
  if (h.firstUsableLba > h.lastUsableLba || h.lastUsableLba >= diskSectors)
    return GptHeaderCheck::badUsableRange;
  if (h.entrySize < kGptMinEntrySize || h.entrySize > kGptMaxEntrySize ||
      !isPowerOfTwo(h.entrySize / kGptMinEntrySize) || h.entrySize % kGptMinEntrySize != 0)
    return GptHeaderCheck::badEntrySize;
  // Both factors are 32-bit, so the product cannot overflow 64 bits.
  if (h.entryCount > kGptMaxEntryCount || h.arrayBytes() > kGptMaxArrayBytes)
    return GptHeaderCheck::badEntryCount;
  if (h.entryArrayLba >= diskSectors || h.arraySectors() > diskSectors - h.entryArrayLba ||
      (lba >= h.entryArrayLba && lba < h.entryArrayLba + h.arraySectors()))
    return GptHeaderCheck::arrayOutsideDisk;
  return GptHeaderCheck::ok;
}

const char* gptHeaderCheckText(GptHeaderCheck check) {
  switch (check) {
    case GptHeaderCheck::ok: return "sound";
    case GptHeaderCheck::unreadable: return "unreadable";
    case GptHeaderCheck::badSignature: return "no signature";
    case GptHeaderCheck::badHeaderSize: return "bad header size";
    case GptHeaderCheck::badHeaderCrc: return "header CRC mismatch";
    case GptHeaderCheck::wrongLba: return "wrong own LBA";
    case GptHeaderCheck::badUsableRange: return "bad usable range";
    case GptHeaderCheck::badEntrySize: return "bad entry size";
    case GptHeaderCheck::badEntryCount: return "too many entries";
    case GptHeaderCheck::arrayOutsideDisk: return "array beyond the disk";
    case GptHeaderCheck::arrayUnreadable: return "array unreadable";
    case GptHeaderCheck::badArrayCrc: return "array CRC mismatch";
  }
  return "damaged";
}

const char* gptEntryCheckText(GptEntryCheck check) {
  switch (check) {
    case GptEntryCheck::ok: return "sound";
    case GptEntryCheck::lastBeforeFirst: return "last LBA before first";
    case GptEntryCheck::outsideDisk: return "reaches past the disk";
    case GptEntryCheck::outsideUsable: return "outside the usable area";
    case GptEntryCheck::overlaps: return "overlaps entry";
  }
  return "damaged";
}

GptTable readGpt(uint64_t diskSectors, const GptSectorReader& read, uint32_t sectorBytes) {
  if (!isSupportedSectorSize(sectorBytes)) sectorBytes = kSectorSize;
  GptTable t;
  t.protectiveMbr = true;
  if (diskSectors < 3) {
    t.primaryCheck = t.backupCheck = GptHeaderCheck::unreadable;
    return t;
  }
  GptHeader primary, backup;
  std::vector<uint8_t> primaryArray, backupArray;
  t.primaryCheck =
      readHeaderAndArray(kGptPrimaryHeaderLba, diskSectors, read, sectorBytes, primary, primaryArray);
  t.backupCheck =
      readHeaderAndArray(diskSectors - 1, diskSectors, read, sectorBytes, backup, backupArray);
  if (t.primaryCheck == GptHeaderCheck::ok) {
    t.source = GptSource::primary;
    t.header = primary;
    t.backupDisagrees = t.backupCheck == GptHeaderCheck::ok && !sameTable(primary, backup);
    t.entries = decodeEntries(primary, primaryArray, diskSectors);
  } else if (t.backupCheck == GptHeaderCheck::ok) {
    t.source = GptSource::backup;
    t.header = backup;
    t.entries = decodeEntries(backup, backupArray, diskSectors);
  }
  return t;
}

const GptTypeInfo* lookupGptType(const Guid& type) {
  for (const GptTypeInfo& t : kGptTypes)
    if (t.guid == type) return &t;
  return nullptr;
}

const char* gptTypeName(const Guid& type) {
  const GptTypeInfo* t = lookupGptType(type);
  return t ? t->name : "Unknown";
}

const char* gptTypeRowName(const Guid& type) {
  const GptTypeInfo* t = lookupGptType(type);
  return t ? t->rowName : "Partition";
}

bool gptTypeHoldsVolume(const Guid& type) {
  const GptTypeInfo* t = lookupGptType(type);
  return t && t->holdsVolume;
}

DynString gptEntryName(const GptEntry& entry) {
  std::array<uint8_t, 2 * kGptNameUnits> units = entry.name;
  unicodeToOem(units.data(), kGptNameUnits);
  DynString name;
  for (int i = 0; i < kGptNameUnits; ++i) name.append(static_cast<char>(units[i] ? units[i] : ' '));
  return name.trimRight();
}

std::string gptEntryNameUtf8(const GptEntry& entry) {
  std::u16string units;
  for (int i = 0; i < kGptNameUnits; ++i) {  // bounded by the entry's 36 units
    const auto unit = static_cast<char16_t>(le16(entry.name, 2 * i));
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string name = utf16ToUtf8(units);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

bool hasProtectiveEntry(const PartitionTable& table) {
  return std::any_of(table.begin(), table.end(),
                     [](const PartitionEntry& e) { return e.partitionType == kProtectiveMbrType; });
}

void loadGptTable(uint8_t driveIndex) {
  if (driveIndex < kFirstHardDiskIndex || driveIndex >= kPhysicalDriveCount) return;
  gptTables[driveIndex] = {};
  const PhysicalDrive& d = physicalDrives[driveIndex];
  if (!d.present || !hasProtectiveEntry(partitionTables[driveIndex])) return;
  gptTables[driveIndex] =
      readGpt(d.totalSectors, [driveIndex](uint64_t lba, std::span<uint8_t> out) {
        return readPhysicalSector(driveIndex, lba, out) == kDiskOk;
      }, d.sectorBytes);
}

const GptTable* validGptTable(uint8_t driveIndex) {
  if (driveIndex >= kPhysicalDriveCount || !gptTables[driveIndex].valid()) return nullptr;
  return &gptTables[driveIndex];
}

const GptEntry* findGptEntry(uint8_t driveIndex, uint64_t firstLba) {
  const GptTable* t = validGptTable(driveIndex);
  if (!t) return nullptr;
  for (const GptEntry& e : t->entries)
    if (e.firstLba == firstLba && e.slot < 0) return &e;
  return nullptr;
}

const GptEntry* gptEntryOfSlot(uint8_t slot) {
  if (slot >= kLogicalDriveCount || !logicalDrives[slot].present) return nullptr;
  const GptTable* t = validGptTable(logicalDrives[slot].driveIndex);
  if (!t) return nullptr;
  for (const GptEntry& e : t->entries)
    if (e.slot == slot) return &e;
  return nullptr;
}

RecognisedVolume gptVolume(uint8_t driveIndex, const GptEntry& e) {
  if (e.check != GptEntryCheck::ok || !gptTypeHoldsVolume(e.typeGuid)) return {};
  if (readPhysicalSector(driveIndex, e.firstLba) != kDiskOk) return {};
  const RecognisedVolume v = recogniseVolume(
      std::span(sectorBuffer).first(physicalDrives[driveIndex].sectorBytes),
      physicalDrives[driveIndex].useLba);
  return v.kind != FsKind::none ? v : RecognisedVolume{};
}

void assignGptSlots(int& nextSlot, uint8_t driveIndex) {
  if (!validGptTable(driveIndex)) return;
  for (GptEntry& e : gptTables[driveIndex].entries) {  // at most kGptMaxEntryCount
    const RecognisedVolume v = gptVolume(driveIndex, e);
    e.volumeType = v.type;
    e.volumeKind = v.kind;
    if (v.kind == FsKind::none) continue;
    PartitionEntry p;
    p.partitionType = v.type;
    const int slot = assignLogicalSlot(nextSlot, driveIndex, p, 0);
    if (slot < 0) continue;
    e.slot = slot;
    logicalDrives[slot].fsKind = v.kind;
    // The slot holds the entry's 64-bit place, which an MBR entry's 32 bits could not.
    logicalDrives[slot].relativeStart = e.firstLba;
    logicalDrives[slot].sectorCount = e.sectorCount();
  }
}

void resetGptTables() { gptTables = {}; }

}  // namespace kv
