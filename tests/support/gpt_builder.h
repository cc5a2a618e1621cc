// Builds GPT disks in memory for tests: a protective MBR, the primary header and array at LBA 1
// and 2, the backup array and header at the end, CRCs computed. Fields can be patched afterwards
// (patchPrimary / patchBackup recompute the header CRC, so only the patched field is wrong).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "disk/gpt.h"

namespace kv::test {

constexpr Guid guidOf(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
  Guid g{};
  for (int i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(a >> (8 * i));
  for (int i = 0; i < 2; ++i) g[4 + i] = static_cast<uint8_t>(b >> (8 * i));
  for (int i = 0; i < 2; ++i) g[6 + i] = static_cast<uint8_t>(c >> (8 * i));
  for (int i = 0; i < 8; ++i) g[8 + i] = static_cast<uint8_t>(d >> (8 * (7 - i)));
  return g;
}
inline constexpr Guid kEfiSystemGuid = guidOf(0xC12A7328, 0xF81F, 0x11D2, 0xBA4B00A0C93EC93B);
inline constexpr Guid kBasicDataGuid = guidOf(0xEBD0A0A2, 0xB9E5, 0x4433, 0x87C068B6B72699C7);
inline constexpr Guid kReservedGuid = guidOf(0xE3C9E316, 0x0B5C, 0x4DB8, 0x817DF92DF00215AE);
inline constexpr Guid kLinuxGuid = guidOf(0x0FC63DAF, 0x8483, 0x4772, 0x8E793D69D8477DE4);

struct GptDiskBuilder {
  struct Part {
    Guid type;
    uint64_t first;
    uint64_t last;
    std::u16string name;
  };

  // `sectorBytes`: the disk's sector, 512 or 4096 (LBAs count in it).
  explicit GptDiskBuilder(uint64_t sectorCount, uint32_t sectorBytes = 512)
      : bytes(sectorBytes), image(sectorCount * sectorBytes, 0) {
    diskGuid = guidOf(0x12345678, 0x9ABC, 0xDEF0, 0x0102030405060708);
  }

  uint32_t bytes = 512;
  std::vector<uint8_t> image;
  Guid diskGuid{};
  uint32_t entryCount = 128;
  uint32_t entrySize = 128;
  std::vector<Part> parts;
  std::set<uint64_t> unreadable;
  std::vector<uint64_t> readLbas;

  uint64_t sectors() const { return image.size() / bytes; }
  std::span<uint8_t> sector(uint64_t lba) {
    return std::span<uint8_t>(image).subspan(lba * bytes, bytes);
  }

  void add(const Guid& type, uint64_t first, uint64_t last, const std::u16string& name) {
    parts.push_back({type, first, last, name});
  }
  void addUnused() { parts.push_back({Guid{}, 0, 0, u""}); }

  uint64_t arraySectors() const { return (uint64_t{entryCount} * entrySize + bytes - 1) / bytes; }
  uint64_t backupArrayLba() const { return sectors() - 1 - arraySectors(); }

  // Writes the protective MBR, both arrays and both headers.
  void build() {
    std::span<uint8_t> mbr = sector(0);
    put8(mbr, 446 + 4, 0xEE);
    put32(mbr, 446 + 8, 1);
    put32(mbr, 446 + 12, static_cast<uint32_t>(std::min<uint64_t>(sectors() - 1, 0xFFFFFFFF)));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::vector<uint8_t> array(uint64_t{entryCount} * entrySize, 0);
    for (size_t i = 0; i < parts.size() && i < entryCount; ++i) {
      std::span<uint8_t> e = std::span<uint8_t>(array).subspan(i * entrySize, entrySize);
      std::copy(parts[i].type.begin(), parts[i].type.end(), e.begin());
      e[16] = static_cast<uint8_t>(i + 1);  // unique GUID
      put64(e, 32, parts[i].first);
      put64(e, 40, parts[i].last);
      for (size_t k = 0; k < parts[i].name.size() && k < 36; ++k)
        put16(e, 56 + 2 * k, static_cast<uint16_t>(parts[i].name[k]));
    }
    std::copy(array.begin(), array.end(), image.begin() + 2 * bytes);
    std::copy(array.begin(), array.end(), image.begin() + backupArrayLba() * bytes);
    arrayCrc = gptCrc32(array);
    writeHeader(1, sectors() - 1, 2, [](GptHeader&) {});
    writeHeader(sectors() - 1, 1, backupArrayLba(), [](GptHeader&) {});
  }

  void patchPrimary(const std::function<void(GptHeader&)>& f) { writeHeader(1, sectors() - 1, 2, f); }
  void patchBackup(const std::function<void(GptHeader&)>& f) {
    writeHeader(sectors() - 1, 1, backupArrayLba(), f);
  }

  GptSectorReader reader() {
    return [this](uint64_t lba, std::span<uint8_t> out) {
      readLbas.push_back(lba);
      if (lba >= sectors() || unreadable.count(lba) || out.size() < bytes) return false;
      std::copy_n(image.begin() + lba * bytes, bytes, out.begin());
      return true;
    };
  }

 private:
  uint32_t arrayCrc = 0;

  void writeHeader(uint64_t lba, uint64_t alternate, uint64_t arrayLba,
                   const std::function<void(GptHeader&)>& patch) {
    GptHeader h;
    h.revision = 0x00010000;
    h.headerSize = 92;
    h.myLba = lba;
    h.alternateLba = alternate;
    h.firstUsableLba = 2 + arraySectors();
    h.lastUsableLba = backupArrayLba() - 1;
    h.diskGuid = diskGuid;
    h.entryArrayLba = arrayLba;
    h.entryCount = entryCount;
    h.entrySize = entrySize;
    h.entryArrayCrc = arrayCrc;
    patch(h);
    std::span<uint8_t> s = sector(lba);
    std::fill(s.begin(), s.end(), 0);
    put64(s, kGptSignatureOffset, kGptSignature);
    put32(s, kGptRevision, h.revision);
    put32(s, kGptHeaderSize, h.headerSize);
    put64(s, kGptMyLba, h.myLba);
    put64(s, kGptAlternateLba, h.alternateLba);
    put64(s, kGptFirstUsableLba, h.firstUsableLba);
    put64(s, kGptLastUsableLba, h.lastUsableLba);
    std::copy(h.diskGuid.begin(), h.diskGuid.end(), s.begin() + kGptDiskGuid);
    put64(s, kGptEntryArrayLba, h.entryArrayLba);
    put32(s, kGptEntryCount, h.entryCount);
    put32(s, kGptEntrySize, h.entrySize);
    put32(s, kGptEntryArrayCrc, h.entryArrayCrc);
    const uint32_t size = std::min<uint32_t>(std::max<uint32_t>(h.headerSize, 1), bytes);
    put32(s, kGptHeaderCrc, gptCrc32(s.first(size)));
  }
};

}  // namespace kv::test
