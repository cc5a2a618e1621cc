#include "platform/fake_bios_disk.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/constants.h"

namespace kv {

namespace {

// CH and two bits of CL hold a ten-bit cylinder number, 0 to 1023.
constexpr uint32_t kMaxClassicCylinders = 1024;

}  // namespace

// Puts an earlier disk of this number back to default settings first. The reference stays usable
// until removeDisk, because a std::map does not move its elements.
FakeBiosDisk::Disk& FakeBiosDisk::addDisk(uint8_t drive, std::vector<uint8_t> bytes) {
  Disk& d = disks_[drive];
  d = Disk{};
  d.bytes = std::move(bytes);
  return d;
}

void FakeBiosDisk::removeDisk(uint8_t drive) { disks_.erase(drive); }

FakeBiosDisk::Disk* FakeBiosDisk::disk(uint8_t drive) {
  auto it = disks_.find(drive);
  return it == disks_.end() ? nullptr : &it->second;
}

// A negative count becomes 0; -1 would otherwise equal kAlways and make the failure permanent.
void FakeBiosDisk::failSector(uint8_t drive, uint64_t lba, uint8_t status, int times) {
  scripts_[{drive, lba}] = Script{status, std::max(times, 0)};
}

void FakeBiosDisk::failSectorAlways(uint8_t drive, uint64_t lba, uint8_t status) {
  scripts_[{drive, lba}] = Script{status, kAlways};
}

FakeBiosDisk::Calls FakeBiosDisk::calls(uint8_t drive) const {
  auto it = calls_.find(drive);
  return it == calls_.end() ? Calls{} : it->second;
}

FakeBiosDisk::Calls FakeBiosDisk::totalCalls() const {
  Calls sum;
  for (const auto& [drive, c] : calls_) {
    sum.extensionsPresent += c.extensionsPresent;
    sum.getDriveParameters += c.getDriveParameters;
    sum.getGeometry += c.getGeometry;
    sum.readChs += c.readChs;
    sum.readExtended += c.readExtended;
  }
  return sum;
}

uint64_t FakeBiosDisk::sectorsOf(const Disk& d) {
  return d.sectorCount ? *d.sectorCount : (d.bytes.size() + sectorBytesOf(d) - 1) / sectorBytesOf(d);
}

uint32_t FakeBiosDisk::cylindersOf(const Disk& d) {
  if (d.cylinders) return *d.cylinders;
  // Multiplied in 64 bits so that large test geometries do not overflow. A zero product would
  // divide by zero below, hence the early 0.
  uint64_t perCylinder = static_cast<uint64_t>(d.heads) * d.sectorsPerTrack;
  if (perCylinder == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(sectorsOf(d) / perCylinder, UINT32_MAX));
}

// The registers carry the highest numbers, not counts: 1024 cylinders give 1023 (3FFh), so CH is
// FFh and both top bits of CL are set. The lower clamp keeps `cylinders - 1` from wrapping when a
// disk has less than one cylinder.
BiosGeometryRegs FakeBiosDisk::classicRegs(const Disk& d) {
  if (d.classicRegs) return *d.classicRegs;
  uint32_t cylinders = std::clamp<uint32_t>(cylindersOf(d), 1, kMaxClassicCylinders);
  uint32_t highest = cylinders - 1;
  BiosGeometryRegs r;
  r.ch = static_cast<uint8_t>(highest & 0xFF);
  r.cl = static_cast<uint8_t>((d.sectorsPerTrack & 0x3F) | (((highest >> 8) & 3) << 6));
  r.dh = static_cast<uint8_t>(d.heads == 0 ? 0 : d.heads - 1);
  return r;
}

bool FakeBiosDisk::extensionsPresent(uint8_t drive) {
  ++calls_[drive].extensionsPresent;
  const Disk* d = disk(drive);
  return d && d->extensions;
}

uint8_t FakeBiosDisk::getDriveParameters(uint8_t drive, std::span<uint8_t, 26> table) {
  ++calls_[drive].getDriveParameters;
  const Disk* d = disk(drive);
  if (!d) return kBiosNotReady;
  if (!d->extensions) return kBiosBadCommand;
  // The scripted status returns before the first write, so a failed call leaves the table as the
  // caller had it.
  if (d->parametersStatus != kBiosOk) return d->parametersStatus;
  put16(table, kEdpSize, d->tableSize);
  put16(table, kEdpFlags, 0);
  put32(table, kEdpCylinders, cylindersOf(*d));
  put32(table, kEdpHeads, d->heads);
  put32(table, kEdpSectorsPerTrack, d->sectorsPerTrack);
  put64(table, kEdpSectorCount, sectorsOf(*d));
  put16(table, kEdpBytesPerSector, d->bytesPerSector);
  return kBiosOk;
}

BiosGeometryRegs FakeBiosDisk::getGeometry(uint8_t drive) {
  ++calls_[drive].getGeometry;
  const Disk* d = disk(drive);
  if (!d) return {0, 0, 0, true};
  return classicRegs(*d);
}

uint8_t FakeBiosDisk::readAt(uint8_t drive, uint64_t lba, std::span<uint8_t> buffer) {
  auto script = scripts_.find({drive, lba});
  if (script != scripts_.end()) {
    Script& s = script->second;
    if (s.remaining == kAlways) return s.status;
    if (s.remaining > 0) {
      --s.remaining;
      return s.status;
    }
  }
  const Disk& d = disks_.at(drive);
  const uint32_t bytes = sectorBytesOf(d);
  if (buffer.size() < bytes) return kBiosBadCommand;
  if (lba >= sectorsOf(d)) return kBiosSectorNotFound;
  uint64_t offset = lba * bytes;
  if (offset < d.bytes.size()) {
    size_t len = static_cast<size_t>(std::min<uint64_t>(bytes, d.bytes.size() - offset));
    std::memcpy(buffer.data(), d.bytes.data() + offset, len);
  }
  return kBiosOk;
}

uint8_t FakeBiosDisk::readChs(uint8_t drive, uint8_t ch, uint8_t cl, uint8_t dh,
                              std::span<uint8_t> buffer) {
  ++calls_[drive].readChs;
  lastChs = ChsRequest{ch, cl, dh};
  const Disk* d = disk(drive);
  if (!d) return kBiosNotReady;
  BiosGeometryRegs g = classicRegs(*d);
  uint32_t spt = g.cl & 0x3F;
  uint32_t heads = static_cast<uint32_t>(g.dh) + 1;
  uint32_t sector = cl & 0x3F;
  uint32_t cylinder = ch | (static_cast<uint32_t>(cl >> 6) << 8);
  if (sector == 0 || sector > spt || dh >= heads) return kBiosSectorNotFound;
  uint64_t lba = (static_cast<uint64_t>(cylinder) * heads + dh) * spt + (sector - 1);
  return readAt(drive, lba, buffer);
}

uint8_t FakeBiosDisk::readExtended(uint8_t drive, uint64_t lba,
                                   std::span<uint8_t> buffer) {
  ++calls_[drive].readExtended;
  lastExtendedLba = lba;
  const Disk* d = disk(drive);
  if (!d) return kBiosNotReady;
  if (!d->extensions) return kBiosBadCommand;
  return readAt(drive, lba, buffer);
}

}  // namespace kv
