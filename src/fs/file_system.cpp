#include "fs/file_system.h"

#include <algorithm>
#include <cstring>

#include "base/constants.h"
#include "base/conversions.h"
#include "base/cp437.h"
#include "disk/partition.h"
#include "disk/split_sector_source.h"
#include "fs/readers.h"

namespace kv {

void SectorRunList::append(uint64_t start, uint64_t count) {
  // A file holds at most 2^64 bytes: a damaged run list claiming more is cut there, which keeps
  // the run ends ordered for the search.
  count = std::min(count, kMaxFileSectors - totalSectors());
  runs_.push_back({start, count});
  ends_.push_back(totalSectors() + count);
}

size_t SectorRunList::runAt(uint64_t index) const {
  return static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), index) -
                             ends_.begin());
}

uint64_t SectorRunList::mapSector(uint64_t index) const {
  const size_t k = runAt(index);
  if (k >= runs_.size()) return kNoFileSector;
  const SectorRun& run = runs_[k];
  if (run.start == startBefore(k)) return 0;
  return run.start + (index - (ends_[k] - run.count));
}

uint64_t SectorRunList::sparseSectorsAt(uint64_t index) const {
  size_t k = runAt(index);
  if (k >= runs_.size() || runs_[k].start != startBefore(k)) return 0;
  // Sparse runs that follow one another (each repeating the start before it) form one hole.
  size_t last = k;
  while (last + 1 < runs_.size() && runs_[last + 1].start == runs_[last].start) ++last;
  return ends_[last] - index;
}

uint64_t SectorRunList::runSectorsAt(uint64_t index) const {
  const size_t k = runAt(index);
  return k < runs_.size() ? ends_[k] - index : 0;
}

bool SectorRunList::compressedUnitAt(uint64_t index, uint32_t unitSectors,
                                     std::vector<SectorRun>& pieces) const {
  pieces.clear();
  if (unitSectors == 0 || index % unitSectors != 0) return false;
  // The unit begins in run `first`; the runs before it are passed over at once.
  const size_t first = runAt(index);
  if (first >= runs_.size()) return false;
  uint64_t skip = index - (ends_[first] - runs_[first].count);
  uint64_t need = unitSectors;
  uint64_t previousStart = startBefore(first);
  uint64_t stored = 0;
  bool inTail = false;
  for (size_t k = first; k < runs_.size(); ++k) {
    const SectorRun& run = runs_[k];
    const bool sparse = run.start == previousStart;
    previousStart = run.start;
    if (skip >= run.count) {
      skip -= run.count;
      continue;
    }
    uint64_t take = std::min(run.count - skip, need);
    if (sparse) {
      inTail = true;
    } else {
      // Stored sectors after the sparse tail began: not a unit the decoder can read.
      if (inTail) break;
      pieces.push_back({run.start + skip, take});
      stored += take;
    }
    skip = 0;
    need -= take;
    if (need == 0) break;
  }
  // A unit stored in full is uncompressed; one with nothing stored reads as zeros.
  bool unit = need == 0 && inTail && stored > 0;
  if (!unit) pieces.clear();
  return unit;
}

FileSystem::FileSystem(SectorSource* src) : source(src) {
  if (source && isSupportedSectorSize(source->sectorBytes())) diskSectorBytes_ = source->sectorBytes();
  if (source && source->sectorBytes() > kSectorSize && source->sectorBytes() % kSectorSize == 0) {
    split_ = std::make_unique<SplitSectorSource>(*source);
    source = split_.get();
  }
  if (source && source->read(0, 1, bootSectorCopy).ok())
    bootSignaturePresent = hasBootSignature(bootSectorCopy);
}

FileSystem::~FileSystem() { valid = false; }

uint16_t FileSystem::isFolderIntact(uint32_t) { return 0; }

uint8_t FileSystem::readFolder(uint32_t, uint16_t) {
  // Clearing first keeps items of an earlier folder from showing up in the result.
  listing.clear();
  return kFolderComplete;
}

uint8_t FileSystem::readDeletedFolder(uint32_t ref, uint16_t page) {
  // The call is virtual, so a reader that overrides only readFolder serves deleted folders through
  // it as well.
  return readFolder(ref, page);
}

uint64_t FileSystem::sectorToCluster(uint64_t) { return 0; }

uint16_t FileSystem::openFile(uint32_t, uint64_t, uint16_t, const ProgressCallback&) { return 0; }

void FileSystem::walkFolderTree(uint32_t, const WalkCallback&) {}

void FileSystem::searchVolume(const SearchCallback&) {}

uint64_t FileSystem::clusterToSector(uint64_t) { return 0; }

uint32_t FileSystem::nextCluster(uint32_t) { return 0; }

DynString FileSystem::searchName(const std::u16string& unicode, const DynString& codePage) const {
  if (!utf8SearchNames_) return codePage;
  return DynString(utf8Name(unicode, codePage));
}

std::string FileSystem::utf8Name(const std::u16string& unicode, const DynString& codePage) {
  if (!unicode.empty()) return utf16ToUtf8(unicode);
  return cp437ToUtf8(std::string(codePage.view()));
}

const char* FileSystem::name() const {
  const ReaderInfo* reader = readerOf(kind());
  return reader ? reader->name : "";
}

bool FileSystem::isAllocated(uint64_t) { return true; }

void FileSystem::forEachFreeRun(const std::function<bool(uint64_t, uint64_t)>& run) {
  const uint64_t first = allocationFirstCluster();
  const uint64_t end = first + allocationClusterCount();
  uint64_t runStart = 0;
  uint64_t runLength = 0;
  for (uint64_t c = first; c < end; ++c) {  // bounded by the volume's cluster count
    if (!isAllocated(c)) {
      if (runLength == 0) runStart = c;
      ++runLength;
      continue;
    }
    if (runLength != 0 && !run(runStart, runLength)) return;
    runLength = 0;
  }
  if (runLength != 0) run(runStart, runLength);
}

char16_t FileSystem::foldCase(char16_t unit) const {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool FileSystem::fileSectorMapped(uint64_t index) const {
  if (runList) return runList->mapSector(index) != kNoFileSector;
  return residentData != nullptr;
}

int64_t FileSystem::readFileSector(uint64_t index) {
  if (readFileSectors(index, 1, sectorBuffer).sectors == 0) return -1;
  return runList ? static_cast<int64_t>(runList->mapSector(index)) : 0;
}

FileSectorRead FileSystem::readFileSectors(uint64_t index, uint64_t count,
                                           std::span<uint8_t> out) {
  count = std::min<uint64_t>(count, out.size() / kSectorSize);
  if (count == 0) return {0, false};
  if (runList) {
    const uint64_t sector = runList->mapSector(index);
    if (sector == kNoFileSector) {
      std::fill_n(out.begin(), kSectorSize, uint8_t{0});
      return {0, true};
    }
    count = std::min(count, runList->runSectorsAt(index));
    std::span<uint8_t> bytes = out.first(static_cast<size_t>(count) * kSectorSize);
    FileSectorRead given{count, false};
    if (sector == 0) {
      std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    } else if (source == nullptr) {
      std::fill_n(out.begin(), kSectorSize, uint8_t{0});
      return {0, true};
    } else if (SectorRead r = source->read(sector, count, bytes); !r.ok()) {
      given = {r.done, true};
    }
    // Bytes from zeroFromByte on read as zeros.
    const uint64_t at = index * kSectorSize;
    const uint64_t end = at + given.sectors * kSectorSize;
    if (end > zeroFromByte) {
      const uint64_t keep = zeroFromByte > at ? zeroFromByte - at : 0;
      std::fill(bytes.begin() + static_cast<ptrdiff_t>(keep),
                bytes.begin() + static_cast<ptrdiff_t>(end - at), uint8_t{0});
    }
    return given;
  }
  if (residentData) {
    // Resident data is addressed with a 16-bit offset, so it is at most 64 KiB; bytes past its
    // end read as zeros.
    uint32_t offset = static_cast<uint32_t>(index * kSectorSize) & 0xFFFFu;
    std::fill_n(out.begin(), kSectorSize, uint8_t{0});
    if (offset < residentData->size()) {
      size_t n = std::min<size_t>(kSectorSize, residentData->size() - offset);
      std::memcpy(out.data(), residentData->data() + offset, n);
    }
    return {1, false};
  }
  std::fill_n(out.begin(), kSectorSize, uint8_t{0});
  return {0, true};
}

uint64_t FileSystem::sparseSectorsAt(uint64_t index) const {
  return runList ? runList->sparseSectorsAt(index) : 0;
}

uint16_t FileSystem::compressedUnitAt(uint64_t index, std::vector<SectorRun>& pieces,
                                      uint32_t& unitSectors) const {
  pieces.clear();
  if (!runList) return 0;
  uint32_t unit = 16 * sectorsPerCluster();
  if (unit == 0) return 0;
  if (!runList->compressedUnitAt(index, unit, pieces)) return 0;
  unitSectors = unit;
  return 1;
}

bool FileSystem::readUnitPieces(const std::vector<SectorRun>& pieces,
                                std::vector<uint8_t>& stored) const {
  uint64_t sectors = 0;
  for (const SectorRun& piece : pieces) sectors += piece.count;
  stored.assign(static_cast<size_t>(sectors) * kSectorSize + 1, 0);
  if (source == nullptr) return false;
  size_t at = 0;
  for (const SectorRun& piece : pieces) {
    const size_t bytes = static_cast<size_t>(piece.count) * kSectorSize;
    if (!source->read(piece.start, piece.count, std::span<uint8_t>(stored).subspan(at, bytes)).ok())
      return false;
    at += bytes;
  }
  return true;
}

void FileSystem::closeFile() {
  runList.reset();
  residentData.reset();
  zeroFromByte = UINT64_MAX;
  openMayBeOverwritten = false;
}

}  // namespace kv
