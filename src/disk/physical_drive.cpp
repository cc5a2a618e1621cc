#include "disk/physical_drive.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/constants.h"
#include "disk/partition.h"
#include "platform/bios_disk.h"

namespace kv {

std::array<PhysicalDrive, kPhysicalDriveCount> physicalDrives{};
DiskSectorBuffer sectorBuffer{};

namespace {

bool detectionDone = false;
constexpr uint8_t kBiosNumbers[kPhysicalDriveCount] = {0x00, 0x01, 0x80, 0x81, 0x82, 0x83};

// The 48h table of a drive with extensions, a 26-byte table and 512- or 4096-byte sectors.
bool readExtendedTable(uint8_t biosNumber, std::array<uint8_t, 26>& table) {
  BiosDiskService& bios = biosDisk();
  if (!bios.extensionsPresent(biosNumber)) return false;
  put16(table, kEdpSize, kEdpTableSize);
  if (bios.getDriveParameters(biosNumber, table) != kBiosOk) return false;
  if (le16(table, kEdpSize) != kEdpTableSize) return false;
  return isSupportedSectorSize(le16(table, kEdpBytesPerSector));
}

bool detectExtended(PhysicalDrive& d) {
  std::array<uint8_t, 26> table{};
  if (!readExtendedTable(d.biosNumber, table)) return false;
  // The count is 64-bit, and so is every sector number from here up: a disk of 2^32 sectors
  // and more is read in full through 42h.
  uint64_t count = le64(table, kEdpSectorCount);
  d.present = 1;
  d.useLba = 1;
  d.cylinders = le32(table, kEdpCylinders);
  d.heads = le32(table, kEdpHeads);
  d.sectorsPerTrack = le32(table, kEdpSectorsPerTrack);
  d.totalSectors = count;
  d.sectorBytes = le16(table, kEdpBytesPerSector);
  return true;
}

void detectClassic(PhysicalDrive& d) {
  BiosGeometryRegs r = biosDisk().getGeometry(d.biosNumber);
  uint32_t sectors = r.cl & 0x3F;
  if (sectors == 0) return;  // absent
  d.present = 1;
  d.useLba = 0;
  d.heads = static_cast<uint32_t>(r.dh) + 1;
  d.cylinders = (static_cast<uint32_t>(r.ch) + 256u * (r.cl >> 6)) + 1;
  d.sectorsPerTrack = sectors;
  d.totalSectors = uint64_t{d.heads} * d.cylinders * d.sectorsPerTrack;
}

}  // namespace

void PhysicalDrive::encode(std::span<uint8_t, kPhysicalDriveRecordSize> out) const {
  put8(out, 0, biosNumber);
  put16(out, 1, present);
  put16(out, 3, useLba);
  put32(out, 5, heads);
  put32(out, 9, cylinders);
  put32(out, 13, sectorsPerTrack);
  put32(out, 17, static_cast<uint32_t>(totalSectors));
  put32(out, 21, static_cast<uint32_t>(totalSectors >> 32));
}

PhysicalDrive PhysicalDrive::decode(std::span<const uint8_t, kPhysicalDriveRecordSize> in) {
  PhysicalDrive d;
  d.biosNumber = le8(in, 0);
  d.present = le16(in, 1);
  d.useLba = le16(in, 3);
  d.heads = le32(in, 5);
  d.cylinders = le32(in, 9);
  d.sectorsPerTrack = le32(in, 13);
  d.totalSectors = le32(in, 17) | (uint64_t{le32(in, 21)} << 32);
  return d;
}

void resetPhysicalDrives() {
  physicalDrives = {};
  detectionDone = false;
}

void detectPhysicalDrives() {
  if (detectionDone) return;
  for (int i = 0; i < kPhysicalDriveCount; ++i) {
    physicalDrives[i] = PhysicalDrive{};
    physicalDrives[i].biosNumber = kBiosNumbers[i];
  }
  for (auto& d : physicalDrives) {
    if (!detectExtended(d)) {
      uint8_t number = d.biosNumber;
      d = PhysicalDrive{};
      d.biosNumber = number;
      detectClassic(d);
    }
  }
  for (int i = 0; i < kFirstHardDiskIndex; ++i)
    if (physicalDrives[i].present && physicalDrives[i].heads == 1) physicalDrives[i].present = 0;
  for (int i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) {
    PhysicalDrive& d = physicalDrives[i];
    if (d.present && d.heads + d.cylinders + d.sectorsPerTrack == 0) {
      d.heads = 255;
      d.sectorsPerTrack = 63;
      d.cylinders = static_cast<uint32_t>(
          std::min<uint64_t>((d.totalSectors / 255) / 63, UINT32_MAX));
    }
  }
  detectionDone = true;
}

ChsAddress lbaToChs(uint64_t lba, uint32_t heads, uint32_t sectorsPerTrack) {
  ChsAddress a;
  if (heads == 0 || sectorsPerTrack == 0) return a;
  a.sector = static_cast<uint32_t>(lba % sectorsPerTrack + 1);
  uint64_t track = lba / sectorsPerTrack;
  a.head = static_cast<uint32_t>(track % heads);
  uint64_t cylinder = track / heads;
  if (cylinder > 1023) return a;  // no 02h address names it
  a.cylinder = static_cast<uint32_t>(cylinder);
  a.ch = static_cast<uint8_t>(a.cylinder & 0xFF);
  a.cl = static_cast<uint8_t>((a.sector & 0x3F) + 64 * ((a.cylinder >> 8) & 3));
  a.dh = static_cast<uint8_t>(a.head);
  // The 02h call carries 10 cylinder bits, 6 sector bits and 8 head bits; an address that does
  // not fit would silently read another sector, so it is refused instead.
  a.valid = a.cylinder <= 1023 && a.sector <= 63 && a.head <= 255;
  return a;
}

uint32_t driveSectorBytes(uint8_t driveIndex) {
  return driveIndex < kPhysicalDriveCount ? physicalDrives[driveIndex].sectorBytes : kSectorSize;
}

DiskStatus readSectorOnce(uint8_t driveIndex, uint64_t lba, std::span<uint8_t> out) {
  if (driveIndex >= kPhysicalDriveCount) return kDiskBadIndex;
  const PhysicalDrive& d = physicalDrives[driveIndex];
  if (out.size() < d.sectorBytes) return kBiosBadCommand;
  out = out.first(d.sectorBytes);
  std::fill(out.begin(), out.end(), uint8_t{0});
  BiosDiskService& bios = biosDisk();
  if (d.useLba == 1) return bios.readExtended(d.biosNumber, lba, out);
  ChsAddress chs = lbaToChs(lba, d.heads, d.sectorsPerTrack);
  if (!chs.valid) return kBiosSectorNotFound;
  return bios.readChs(d.biosNumber, chs.ch, chs.cl, chs.dh, out);
}

DiskStatus readPhysicalSector(uint8_t driveIndex, uint64_t lba, std::span<uint8_t> out) {
  if (driveIndex < kPhysicalDriveCount && out.size() < physicalDrives[driveIndex].sectorBytes)
    return kBiosBadCommand;  // no attempt would fit
  DiskStatus status = kDiskOk;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    status = readSectorOnce(driveIndex, lba, out);
    if (status == kDiskOk) return kDiskOk;
  }
  return status;
}

DiskStatus readSectorOnce(uint8_t driveIndex, uint64_t lba) {
  return readSectorOnce(driveIndex, lba, sectorBuffer);
}

DiskStatus readPhysicalSector(uint8_t driveIndex, uint64_t lba) {
  return readPhysicalSector(driveIndex, lba, sectorBuffer);
}

DiskStatus readPhysicalSectors(uint8_t driveIndex, uint64_t lba, uint32_t count,
                               std::span<uint8_t> buffer) {
  if (driveIndex >= kPhysicalDriveCount) return kDiskBadIndex;
  const PhysicalDrive& d = physicalDrives[driveIndex];
  if (d.useLba != 1) return kBiosBadCommand;
  if (count == 0 || buffer.size() / d.sectorBytes < count) return kBiosBadCommand;
  if (count > UINT64_MAX - lba) return kBiosSectorNotFound;  // the range wraps
  return biosDisk().readExtendedSectors(d.biosNumber, lba, count, buffer);
}

uint64_t knownZeroSectors(uint8_t driveIndex, uint64_t lba, uint64_t maxSectors) {
  if (driveIndex >= kPhysicalDriveCount) return 0;
  const PhysicalDrive& d = physicalDrives[driveIndex];
  if (d.useLba != 1) return 0;
  return biosDisk().knownZeroSectors(d.biosNumber, lba, maxSectors);
}

DiskStatus readLogicalSector(uint8_t logicalIndex, uint64_t sector, std::span<uint8_t> out) {
  if (logicalIndex >= kLogicalDriveCount || !logicalDrives[logicalIndex].present)
    return kDiskBadIndex;
  const LogicalDrive& ld = logicalDrives[logicalIndex];
  uint64_t absolute = ld.tableSector + ld.relativeStart + sector;
  DiskStatus status = readPhysicalSector(ld.driveIndex, absolute, out);
  if (status == kDiskChanged) return readPhysicalSector(ld.driveIndex, absolute, out);
  return status;
}

DiskStatus readLogicalSector(uint8_t logicalIndex, uint64_t sector) {
  return readLogicalSector(logicalIndex, sector, sectorBuffer);
}

}  // namespace kv
