#include "fs/file_system.h"

#include <algorithm>
#include <cstring>

#include "base/constants.h"
#include "disk/partition.h"

namespace kv {

uint32_t SectorRunList::mapSector(uint32_t index) const {
  if (runs_.empty()) return kNoSector;
  uint32_t previousStart = 0;
  for (const SectorRun& run : runs_) {
    if (index < run.count) {
      if (run.start == previousStart) return 0;
      return run.start + index;
    }
    index -= run.count;
    previousStart = run.start;
  }
  return kNoSector;
}

bool SectorRunList::compressedUnitAt(uint32_t index, uint32_t unitSectors, uint32_t& start,
                                     uint32_t& count) const {
  for (size_t i = 0; i < runs_.size(); ++i) {
    const SectorRun& run = runs_[i];
    if (index >= run.count) {
      index -= run.count;
      continue;
    }
    if (index != 0 || i + 1 >= runs_.size()) return false;
    const SectorRun& next = runs_[i + 1];
    // A hole of length 0 leaves the unit stored in full, that is uncompressed.
    if (next.start != run.start || next.count == 0) return false;
    if (static_cast<uint64_t>(run.count) + next.count != unitSectors) return false;
    start = run.start;
    count = run.count;
    return true;
  }
  return false;
}

uint64_t SectorRunList::totalSectors() const {
  uint64_t total = 0;
  for (const SectorRun& run : runs_) total += run.count;
  return total;
}

FileSystem::FileSystem(SectorSource* src) : source(src) {
  if (source && source->readSector(0) == 0) {
    bootSectorCopy = sectorBuffer;
    bootSignaturePresent = hasBootSignature(sectorBuffer);
  }
}

FileSystem::~FileSystem() { valid = false; }

uint16_t FileSystem::isFolderIntact(uint32_t) { return 0; }

uint8_t FileSystem::readFolder(uint32_t, uint16_t) {
  listing.clear();
  return kFolderComplete;
}

uint8_t FileSystem::readDeletedFolder(uint32_t ref, uint16_t page) {
  return readFolder(ref, page);
}

uint32_t FileSystem::sectorToCluster(uint32_t) { return 0; }

uint16_t FileSystem::openFile(uint32_t, uint32_t, uint16_t, const ProgressCallback&) { return 0; }

void FileSystem::walkFolderTree(uint32_t, const WalkCallback&) {}

void FileSystem::searchVolume(const SearchCallback&) {}

uint32_t FileSystem::clusterToSector(uint32_t) { return 0; }

uint32_t FileSystem::nextCluster(uint32_t) { return 0; }

int32_t FileSystem::readFileSector(uint32_t index) {
  if (runList) {
    uint32_t sector = runList->mapSector(index);
    if (sector == kNoSector) return -1;
    if (sector == 0) {
      sectorBuffer.fill(0);
      return 0;
    }
    if (!source || source->readSector(sector) != 0) return -1;
    return static_cast<int32_t>(sector);
  }
  if (residentData) {
    // Resident data is addressed with a 16-bit offset, so it is at most 64 KiB; bytes past its
    // end read as zeros.
    uint32_t offset = (index * kSectorSize) & 0xFFFFu;
    sectorBuffer.fill(0);
    if (offset < residentData->size()) {
      size_t n = std::min<size_t>(kSectorSize, residentData->size() - offset);
      std::memcpy(sectorBuffer.data(), residentData->data() + offset, n);
    }
    return 0;
  }
  return -1;
}

uint16_t FileSystem::compressedUnitAt(uint32_t index, uint32_t& start, uint32_t& count,
                                      uint32_t& unitSectors) const {
  if (!runList) return 0;
  uint32_t unit = 16 * sectorsPerCluster();
  if (unit == 0) return 0;
  if (!runList->compressedUnitAt(index, unit, start, count)) return 0;
  unitSectors = unit;
  return 1;
}

void FileSystem::closeFile() {
  runList.reset();
  residentData.reset();
}

}  // namespace kv
