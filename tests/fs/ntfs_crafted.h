// A small NTFS volume built in memory for cases that no tool produces: 512-byte clusters, 1 KiB
// file records without update sequence fix-ups, the MFT at cluster 16 and its mirror at cluster
// 200, a boot sector copy in the last sector.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace kv::test {

class CraftedNtfs {
 public:
  static constexpr uint32_t kSectors = 1024;
  static constexpr uint32_t kMftCluster = 16;
  static constexpr uint32_t kMirrorCluster = 200;
  static constexpr uint32_t kRecords = 48;
  static constexpr uint32_t kRecordBytes = 1024;
  static constexpr uint32_t kDataCluster = 400;  // free space for file data

  CraftedNtfs() : img(kSectors * 512, 0) {
    writeBoot(span(0, 512));
    writeBoot(span((kSectors - 1) * 512, 512));
    newRecord(0, 1);
    // $MFT data: kRecords records from kMftCluster.
    std::vector<uint8_t> runs = {0x11, static_cast<uint8_t>(kRecords * 2),
                                 static_cast<uint8_t>(kMftCluster), 0};
    addNonResidentData(0, runs, kRecords * kRecordBytes);
    addFileName(0, 5, "$MFT", 3);
    copyRecord(0, kMirrorCluster);
    newRecord(5, 3);
    addFileName(5, 5, ".", 3);
  }

  std::span<uint8_t> span(size_t offset, size_t length) { return {img.data() + offset, length}; }
  std::span<uint8_t> record(uint32_t n) {
    return span((kMftCluster + n * 2) * 512, kRecordBytes);
  }

  // A record with the "FILE" signature, no fix-ups, flags (1 in use, 2 folder), and no
  // attributes but the end marker.
  void newRecord(uint32_t n, uint16_t flags) {
    auto r = record(n);
    std::fill(r.begin(), r.end(), 0);
    std::memcpy(r.data(), "FILE", 4);
    put16(r, 0x04, 0x30);
    put16(r, 0x06, 1);
    put16(r, 0x14, 0x38);
    put16(r, 0x16, flags);
    put32(r, 0x1C, kRecordBytes);
    put32(r, 0x38, 0xFFFFFFFF);
    put32(r, 0x18, 0x38 + 8);
  }

  // An extension record of base record `base`: attributes added to it belong to the base.
  void newExtension(uint32_t n, uint32_t base, uint16_t flags = 1) {
    newRecord(n, flags);
    put64(record(n), 0x20, base | (uint64_t{1} << 48));  // sequence number 1
  }

  // One attribute list entry (32 bytes) naming the attribute of `type` starting at `vcn` in
  // record `ref`.
  static std::vector<uint8_t> listEntry(uint32_t type, uint64_t vcn, uint32_t ref) {
    std::vector<uint8_t> e(32, 0);
    put32(e, 0, type);
    put16(e, 4, 32);
    put64(e, 8, vcn);
    put64(e, 16, ref | (uint64_t{1} << 48));
    return e;
  }

  // Appends raw attribute bytes (length field included by the caller) before the end marker.
  void addAttribute(uint32_t n, const std::vector<uint8_t>& attr) {
    auto r = record(n);
    uint32_t end = le32(r, 0x18) - 8;
    std::memcpy(r.data() + end, attr.data(), attr.size());
    end += static_cast<uint32_t>(attr.size());
    put32(r, end, 0xFFFFFFFF);
    put32(r, end + 4, 0);
    put32(r, 0x18, end + 8);
  }

  static std::vector<uint8_t> resident(uint32_t type, const std::vector<uint8_t>& value) {
    uint32_t length = (0x18 + static_cast<uint32_t>(value.size()) + 7) & ~7u;
    std::vector<uint8_t> a(length, 0);
    put32(a, 0x00, type);
    put32(a, 0x04, length);
    put32(a, 0x10, static_cast<uint32_t>(value.size()));
    put16(a, 0x14, 0x18);
    std::memcpy(a.data() + 0x18, value.data(), value.size());
    return a;
  }

  static std::vector<uint8_t> nonResident(uint32_t type, const std::vector<uint8_t>& runs,
                                          uint32_t realSize, uint16_t compressionUnit = 0,
                                          uint16_t flags = 0, uint64_t lowestVcn = 0) {
    uint32_t length = (0x40 + static_cast<uint32_t>(runs.size()) + 7) & ~7u;
    std::vector<uint8_t> a(length, 0);
    put32(a, 0x00, type);
    put32(a, 0x04, length);
    a[0x08] = 1;
    put16(a, 0x0C, flags);
    put64(a, 0x10, lowestVcn);
    put16(a, 0x20, 0x40);
    put16(a, 0x22, compressionUnit);
    put64(a, 0x30, realSize);
    std::memcpy(a.data() + 0x40, runs.data(), runs.size());
    return a;
  }

  void addFileName(uint32_t n, uint32_t parent, const std::string& name, uint8_t nameSpace) {
    std::vector<uint8_t> v(0x42 + name.size() * 2, 0);
    put64(v, 0x00, parent);
    put64(v, 0x10, 0x01D0000000000000ull);
    v[0x40] = static_cast<uint8_t>(name.size());
    v[0x41] = nameSpace;
    for (size_t i = 0; i < name.size(); ++i) v[0x42 + 2 * i] = static_cast<uint8_t>(name[i]);
    addAttribute(n, resident(0x30, v));
  }
  void addResidentData(uint32_t n, const std::vector<uint8_t>& data) {
    addAttribute(n, resident(0x80, data));
  }
  void addNonResidentData(uint32_t n, const std::vector<uint8_t>& runs, uint32_t realSize) {
    addAttribute(n, nonResident(0x80, runs, realSize));
  }

  // A file (or folder) record with a Win32+DOS name under `parent`.
  void addItem(uint32_t n, uint32_t parent, const std::string& name, bool folder = false,
               bool inUse = true) {
    newRecord(n, static_cast<uint16_t>((inUse ? 1 : 0) | (folder ? 2 : 0)));
    addFileName(n, parent, name, 3);
  }

  // Grows the MFT to `records` contiguous records and the volume to hold them; returns the
  // volume's sectors. Records from kRecords on overlay the mirror and the data clusters, so a
  // grown volume has neither.
  uint32_t growMft(uint32_t records) {
    const uint32_t sectors = kMftCluster + records * 2 + 64;
    img.resize(size_t{sectors} * 512, 0);
    writeBoot(span(0, 512), sectors);
    writeBoot(span(size_t{sectors - 1} * 512, 512), sectors);
    newRecord(0, 1);
    const uint32_t clusters = records * 2;
    addNonResidentData(0, {0x12, static_cast<uint8_t>(clusters), static_cast<uint8_t>(clusters >> 8),
                           static_cast<uint8_t>(kMftCluster), 0},
                       records * kRecordBytes);
    addFileName(0, 5, "$MFT", 3);
    return sectors;
  }

  void copyRecord(uint32_t n, uint32_t cluster) {
    auto r = record(n);
    std::memcpy(img.data() + cluster * 512, r.data(), r.size());
  }

  std::vector<uint8_t> img;

 private:
  static void writeBoot(std::span<uint8_t> s, uint32_t sectors = kSectors) {
    s[0] = 0xEB;
    s[1] = 0x52;
    s[2] = 0x90;
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    put16(s, 0x0B, 512);
    s[0x0D] = 1;
    s[0x15] = 0xF8;
    put64(s, 0x28, sectors - 1);
    put64(s, 0x30, kMftCluster);
    put64(s, 0x38, kMirrorCluster);
    s[0x40] = 0xF6;  // 2^10-byte records
    s[510] = 0x55;
    s[511] = 0xAA;
  }
};

}  // namespace kv::test
