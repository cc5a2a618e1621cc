#include "fs/boot_rows.h"

#include <algorithm>
#include <string>

#include "base/bytes.h"
#include "disk/boot_layout.h"

namespace kv {

using namespace bootlayout;

DynString bootField(const SectorBuffer& boot, size_t offset, size_t length) {
  DynString s;
  for (size_t i = 0; i < length && offset + i < boot.size() && boot[offset + i] != 0; ++i)
    s.append(static_cast<char>(boot[offset + i]));
  return s;
}

DynString bootDecimal(uint64_t n) { return DynString(std::to_string(n)); }

DynString bootHexByte(uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  DynString s;
  s.append(kDigits[b >> 4]).append(kDigits[b & 15]);
  return s;
}

std::vector<BootRow> fatBootRows(const SectorBuffer& b, bool fat32) {
  const DynString notUsed("not used");
  uint16_t total16 = le16(b, kTotalSectors16);
  return {
      {"OEM identifier:", bootField(b, kOemName, 8)},
      {"Bytes per sector:", bootDecimal(le16(b, kBytesPerSector))},
      {"Sectors per cluster:", bootDecimal(b[kSectorsPerCluster])},
      {"Reserved sectors:", bootDecimal(le16(b, kReservedSectors))},
      {"Number of FATs:", bootDecimal(b[kFatCount])},
      {"Root entries:", fat32 ? notUsed : bootDecimal(le16(b, kRootEntries))},
      {"Sectors per one FAT:",
       bootDecimal(fat32 ? le32(b, kFat32SectorsPerFat) : le16(b, kSectorsPerFat16))},
      {"Sectors per track:", fat32 ? notUsed : bootDecimal(le16(b, kSectorsPerTrack))},
      {"Number of heads:", bootDecimal(le16(b, kHeads))},
      {"Hidden sectors:", bootDecimal(le32(b, kHiddenSectors))},
      {"Number of sectors:", bootDecimal(total16 != 0 ? total16 : le32(b, kTotalSectors32))},
      {"Serial number:", DynString::fromHex32(le32(b, fat32 ? kFat32Serial : kFat16Serial))},
      {"Volume label:", bootField(b, fat32 ? kFat32VolumeLabel : kFat16VolumeLabel, 11)},
      {"System ID:", bootField(b, fat32 ? kFat32TypeLabel : kFat16TypeLabel, 8)},
  };
}

std::vector<BootRow> ntfsBootRows(const SectorBuffer& b) {
  return {
      {"OEM identifier:", bootField(b, kOemName, 8)},
      {"Bytes per sector:", bootDecimal(le16(b, kBytesPerSector))},
      {"Sectors per cluster:", bootDecimal(b[kSectorsPerCluster])},
      {"Reserved sectors:", bootDecimal(le16(b, kReservedSectors))},
      {"Sectors per track:", bootDecimal(le16(b, kSectorsPerTrack))},
      {"Number of heads:", bootDecimal(le16(b, kHeads))},
      {"Hidden sectors:", bootDecimal(le32(b, kHiddenSectors))},
      // The three are 64-bit fields: a volume of 2^32 sectors and more shows its whole count.
      {"Total sectors:", bootDecimal(le64(b, kNtfsTotalSectors))},
      {"Cluster $MFT:", bootDecimal(le64(b, kNtfsMftCluster))},
      {"Cluster $MFTMirr:", bootDecimal(le64(b, kNtfsMftMirrorCluster))},
      {"Clusters per FRS:", bootDecimal(le32(b, kNtfsClustersPerRecord))},
      {"Clusters per IB:", bootDecimal(le32(b, kNtfsClustersPerIndex))},
      {"Serial number:", DynString::fromHex32(le32(b, kNtfsSerial + 4))},
      {"            +:", DynString::fromHex32(le32(b, kNtfsSerial))},
  };
}

std::vector<BootRow> exfatBootRows(const SectorBuffer& b) {
  const uint8_t percent = b[kExfatPercentInUse];
  return {
      {"OEM identifier:", bootField(b, kOemName, 8)},
      {"Bytes per sector:", bootDecimal(1u << std::min<uint8_t>(b[kExfatSectorShift], 31))},
      {"Sectors per cluster:", bootDecimal(1u << std::min<uint8_t>(b[kExfatClusterShift], 31))},
      {"Number of FATs:", bootDecimal(b[kExfatFatCount])},
      {"FAT offset:", bootDecimal(le32(b, kExfatFatOffset))},
      {"Sectors per one FAT:", bootDecimal(le32(b, kExfatFatLength))},
      {"Cluster heap offset:", bootDecimal(le32(b, kExfatHeapOffset))},
      {"Cluster count:", bootDecimal(le32(b, kExfatClusterCount))},
      {"Root cluster:", bootDecimal(le32(b, kExfatRootCluster))},
      {"Hidden sectors:", bootDecimal(le64(b, kExfatPartitionOffset))},
      {"Number of sectors:", bootDecimal(le64(b, kExfatVolumeLength))},
      {"Serial number:", DynString::fromHex32(le32(b, kExfatSerial))},
      {"Volume flags:", bootHexByte(b[kExfatVolumeFlags + 1]) + bootHexByte(b[kExfatVolumeFlags])},
      {"Percent in use:", percent == 0xFF ? DynString("unknown") : bootDecimal(percent)},
  };
}

}  // namespace kv
