// Fuzz harnesses over in-memory disks: each takes one input, builds a disk or volume from it, runs
// a reader (or the partition walk, or the decoder) over everything it offers, and checks that the
// results stay within their documented ranges. The libFuzzer targets under fuzz/ and the corpus
// replay test both call these functions, so a finding reproduces in the unit tests.
//
// Input layout shared by the disk harnesses (all fields little-endian):
//   0   u32  sector count of the disk or volume; reads at or past it fail with 04h
//   4   u32  arg0 (harness option: FAT width, fuzzed folder ref, geometry)
//   8   u32  arg1
//   12  u32  arg2
//   16  records of a u32 sector number followed by 512 bytes of that sector (a short last record
//       is zero-padded); sectors not listed read as zeros. For the partition and Drives list
//       harnesses the top two bits of the sector number pick hard disk 80h to 83h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace kv::fuzz {

inline constexpr size_t kFuzzHeaderSize = 16;
inline constexpr size_t kFuzzRecordSize = 4 + 512;

int fuzzPartitions(const uint8_t* data, size_t size);
int fuzzDriveList(const uint8_t* data, size_t size);
// Input: the disk layout above (arg0: the high 32 bits of the sector count); readGpt over it.
int fuzzGpt(const uint8_t* data, size_t size);
int fuzzBootSector(const uint8_t* data, size_t size);
int fuzzFat(const uint8_t* data, size_t size);
int fuzzNtfs(const uint8_t* data, size_t size);
int fuzzExfat(const uint8_t* data, size_t size);
// Input: the disk layout above as an ext2/3/4 volume (arg1: an inode to list and open).
int fuzzExt(const uint8_t* data, size_t size);
// Input: the disk layout above; the deep scan over its first 65536 sectors, each tree it rebuilds
// walked and read as a volume's.
int fuzzDeepScan(const uint8_t* data, size_t size);
// Input: u32 limit, u32 output size (capped at 64 KiB), then the stored unit.
int fuzzLznt1(const uint8_t* data, size_t size);
// Input: u32 unit sectors, then pairs of u32 (run start, run count); compressedUnitAt and
// mapSector over every index of the map.
int fuzzRunList(const uint8_t* data, size_t size);
// Input: u8 width (modulo 82), then a name (any bytes: invalid UTF-8 included) and, after a NUL,
// a mask; the name through the screen's cell layouts and writer, and matched against the mask.
int fuzzNames(const uint8_t* data, size_t size);
// Input: u32 option (bit 0: a known 4 KiB block), then the area's bytes; every format carves it.
int fuzzCarve(const uint8_t* data, size_t size);

struct Harness {
  const char* name;  // also the corpus folder under fuzz/corpus/
  int (*run)(const uint8_t*, size_t);
};
std::span<const Harness> harnesses();

// Builds an input in the layout above, for regression cases written in tests.
struct FuzzDiskBuilder {
  uint32_t sectorCount = 0;
  std::array<uint32_t, 3> args{};
  std::map<uint32_t, std::array<uint8_t, 512>> sectors;

  std::array<uint8_t, 512>& sector(uint32_t n) { return sectors[n]; }
  std::vector<uint8_t> bytes() const;
};

}  // namespace kv::fuzz
