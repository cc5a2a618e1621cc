#include "platform/host_bios_disk.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/constants.h"

namespace kv {

namespace {

constexpr uint8_t kFirstFloppy = 0x00;
constexpr uint8_t kFirstHardDisk = 0x80;

// The classic translation every BIOS of the LBA era reports through 08h.
constexpr uint32_t kClassicHeads = 255;
constexpr uint32_t kClassicSectorsPerTrack = 63;
constexpr uint32_t kClassicMaxCylinders = 1024;

struct FloppyFormat {
  uint64_t sizeBytes;
  ChsGeometry geometry;
};
constexpr FloppyFormat kFloppyFormats[] = {
    {368640, {40, 2, 9}},    // 360K
    {737280, {80, 2, 9}},    // 720K
    {1228800, {80, 2, 15}},  // 1.2M
    {1474560, {80, 2, 18}},  // 1.44M
    {2949120, {80, 2, 36}},  // 2.88M
};
constexpr ChsGeometry kDefaultFloppy{80, 2, 18};

// A cylinder is 255 * 63 = 16065 sectors, so 1,000,000 sectors give 62 cylinders. A disk smaller
// than one cylinder still gets 1, and from 16,450,560 sectors up the answer stays 1024.
ChsGeometry classicHardDiskGeometry(uint64_t sectors) {
  uint64_t cylinders = sectors / (kClassicHeads * kClassicSectorsPerTrack);
  cylinders = std::clamp<uint64_t>(cylinders, 1, kClassicMaxCylinders);
  return {static_cast<uint32_t>(cylinders), kClassicHeads, kClassicSectorsPerTrack};
}

}  // namespace

ChsGeometry floppyGeometry(uint64_t sizeBytes) {
  for (const FloppyFormat& f : kFloppyFormats)
    if (f.sizeBytes == sizeBytes) return f.geometry;
  return kDefaultFloppy;
}

void HostBiosDisk::setFloppy(int index, std::unique_ptr<HostDisk> disk) {
  if (index < 0 || index >= kHostFloppyCount) return;
  Unit& u = floppies_[index];
  // Emptying the slot first means that a null disk simply removes the old one, and that no earlier
  // geometry carries over to the new one.
  u = Unit{};
  if (!disk) return;
  // The size must be read before the move below, which leaves `disk` null.
  u.classic = floppyGeometry(disk->sizeBytes());
  u.disk = std::move(disk);
}

void HostBiosDisk::setHardDisk(int index, std::unique_ptr<HostDisk> disk,
                               std::optional<HostGeometry> geometry) {
  if (index < 0 || index >= kHostHardDiskCount) return;
  Unit& u = hardDisks_[index];
  u = Unit{};
  if (!disk) return;
  u.hardDisk = true;
  // A geometry with a zero in either field counts as not given; the disk then gets 255 heads and
  // waits for its sectors per track. This keeps zero out of the divisor in getDriveParameters.
  u.geometryGiven = geometry && geometry->heads != 0 && geometry->sectorsPerTrack != 0;
  u.extended = u.geometryGiven ? *geometry : HostGeometry{kHostHeads, 0};
  u.classic = classicHardDiskGeometry(disk->sectorCount());
  u.disk = std::move(disk);
}

HostBiosDisk::Unit* HostBiosDisk::unit(uint8_t drive) {
  if (drive >= kFirstFloppy && drive < kFirstFloppy + kHostFloppyCount)
    return &floppies_[drive - kFirstFloppy];
  if (drive >= kFirstHardDisk && drive < kFirstHardDisk + kHostHardDiskCount)
    return &hardDisks_[drive - kFirstHardDisk];
  return nullptr;
}

const HostBiosDisk::Unit* HostBiosDisk::unit(uint8_t drive) const {
  // Casting const away only shares the lookup: unit() changes nothing, and the result is const
  // again.
  return const_cast<HostBiosDisk*>(this)->unit(drive);
}

bool HostBiosDisk::needsSectorsPerTrack(uint8_t drive) const {
  const Unit* u = unit(drive);
  return u && u->disk && u->hardDisk && !u->geometryGiven && u->extended.sectorsPerTrack == 0;
}

// May be called again to change the value: only a geometry given to setHardDisk blocks it, not an
// earlier call.
void HostBiosDisk::setSectorsPerTrack(uint8_t drive, uint32_t sectorsPerTrack) {
  Unit* u = unit(drive);
  if (!u || !u->disk || !u->hardDisk || u->geometryGiven || sectorsPerTrack == 0) return;
  u->extended.sectorsPerTrack = sectorsPerTrack;
}

HostDisk* HostBiosDisk::hostDisk(uint8_t drive) {
  Unit* u = unit(drive);
  return u ? u->disk.get() : nullptr;
}

HostGeometry HostBiosDisk::extendedGeometry(uint8_t drive) const {
  const Unit* u = unit(drive);
  return u && u->disk && u->hardDisk ? u->extended : HostGeometry{};
}

ChsGeometry HostBiosDisk::classicGeometry(uint8_t drive) const {
  const Unit* u = unit(drive);
  return u && u->disk ? u->classic : ChsGeometry{};
}

// Says yes even before the sectors per track are set, when 42h already reads but 48h answers "not
// ready".
bool HostBiosDisk::extensionsPresent(uint8_t drive) {
  Unit* u = unit(drive);
  return u && u->disk && u->hardDisk;
}

uint8_t HostBiosDisk::getDriveParameters(uint8_t drive, std::span<uint8_t, 26> table) {
  Unit* u = unit(drive);
  if (!u) return kBiosBadCommand;
  if (!u->disk) return kBiosNotReady;
  if (!u->hardDisk) return kBiosBadCommand;  // floppies have no extensions
  if (u->extended.sectorsPerTrack == 0) return kBiosNotReady;  // no geometry set yet
  if (le16(table, kEdpSize) < kEdpTableSize) return kBiosBadCommand;
  uint64_t sectors = u->disk->sectorCount();
  uint64_t cylinders =
      sectors / (static_cast<uint64_t>(u->extended.heads) * u->extended.sectorsPerTrack);
  std::fill(table.begin(), table.end(), 0);
  put16(table, kEdpSize, kEdpTableSize);
  put16(table, kEdpFlags, 0);
  put32(table, kEdpCylinders, static_cast<uint32_t>(std::min<uint64_t>(cylinders, UINT32_MAX)));
  put32(table, kEdpHeads, u->extended.heads);
  put32(table, kEdpSectorsPerTrack, u->extended.sectorsPerTrack);
  put64(table, kEdpSectorCount, sectors);
  put16(table, kEdpBytesPerSector, static_cast<uint16_t>(u->disk->sectorBytes()));
  return kBiosOk;
}

BiosGeometryRegs HostBiosDisk::getGeometry(uint8_t drive) {
  Unit* u = unit(drive);
  if (!u || !u->disk) return {0, 0, 0, true};
  const ChsGeometry& g = u->classic;
  // A present disk has at least one cylinder, from the floppy table or the clamp, so this cannot
  // wrap. A 1.44M floppy gives 79: CH 4Fh, CL 12h (18 sectors), DH 1.
  uint32_t highestCylinder = g.cylinders - 1;
  BiosGeometryRegs r;
  r.ch = static_cast<uint8_t>(highestCylinder & 0xFF);
  r.cl = static_cast<uint8_t>((g.sectorsPerTrack & 0x3F) | (((highestCylinder >> 8) & 3) << 6));
  r.dh = static_cast<uint8_t>(g.heads - 1);
  r.carry = false;
  return r;
}

uint8_t HostBiosDisk::readLba(Unit& u, uint64_t lba, std::span<uint8_t> buffer) {
  if (buffer.size() < u.disk->sectorBytes()) return kBiosBadCommand;
  return biosStatus(u.disk->readSector(lba, buffer));
}

uint8_t HostBiosDisk::biosStatus(HostReadStatus status) {
  switch (status) {
    case HostReadStatus::ok:
      return kBiosOk;
    case HostReadStatus::beyondEnd:
      return kBiosSectorNotFound;
    case HostReadStatus::ioError:
      return kBiosReadError;
  }
  // Reached only by a value outside the cases above, which then counts as a read error.
  return kBiosReadError;
}

uint8_t HostBiosDisk::readChs(uint8_t drive, uint8_t ch, uint8_t cl, uint8_t dh,
                              std::span<uint8_t> buffer) {
  Unit* u = unit(drive);
  if (!u) return kBiosBadCommand;
  if (!u->disk) return kBiosNotReady;
  const ChsGeometry& g = u->classic;
  uint32_t sector = cl & 0x3F;
  uint32_t cylinder = ch | (static_cast<uint32_t>(cl >> 6) << 8);
  uint32_t head = dh;
  if (sector == 0 || sector > g.sectorsPerTrack || head >= g.heads || cylinder >= g.cylinders)
    return kBiosSectorNotFound;
  uint64_t lba =
      (static_cast<uint64_t>(cylinder) * g.heads + head) * g.sectorsPerTrack + (sector - 1);
  return readLba(*u, lba, buffer);
}

uint8_t HostBiosDisk::readExtended(uint8_t drive, uint64_t lba,
                                   std::span<uint8_t> buffer) {
  Unit* u = unit(drive);
  if (!u) return kBiosBadCommand;
  if (!u->disk) return kBiosNotReady;
  if (!u->hardDisk) return kBiosBadCommand;
  return readLba(*u, lba, buffer);
}

uint8_t HostBiosDisk::readExtendedSectors(uint8_t drive, uint64_t lba, uint32_t count,
                                          std::span<uint8_t> buffer) {
  Unit* u = unit(drive);
  if (!u) return kBiosBadCommand;
  if (!u->disk) return kBiosNotReady;
  if (!u->hardDisk || count == 0 || count > u->disk->maxReadSectors() ||
      buffer.size() / u->disk->sectorBytes() < count)
    return kBiosBadCommand;
  return biosStatus(u->disk->readSectors(lba, count, buffer));
}

// The result is a count and not a BIOS status, so a bad drive number gives 0 here where the reads
// give an error code.
uint64_t HostBiosDisk::knownZeroSectors(uint8_t drive, uint64_t lba, uint64_t maxSectors) {
  Unit* u = unit(drive);
  if (!u || !u->disk || !u->hardDisk) return 0;  // where 42h would not read either
  return u->disk->holeSectorsAt(lba, maxSectors);
}

}  // namespace kv
