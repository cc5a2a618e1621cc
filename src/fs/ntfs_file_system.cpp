#include "fs/ntfs_file_system.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "base/bytes.h"
#include "base/constants.h"
#include "base/conversions.h"
#include "disk/boot_layout.h"
#include "fs/ntfs_names.h"
#include "fs/ntfs_runs.h"

namespace kv {

namespace {

// Record 0 is read in full before its size is known: the largest record, 4 KiB.
constexpr uint32_t kRecordZeroSectors = kRecordBufferBytes / kSectorSize;

FolderItem zeroItem(uint32_t ref) {
  FolderItem item;
  item.shortName.fill(0);
  item.longName.fill(0);
  item.ref = ref;
  return item;
}

// A cluster number in sectors, refused when it does not fit in 64 bits.
bool clusterSectors(uint64_t clusters, uint32_t sectorsPerCluster, uint64_t& sectors) {
  if (sectorsPerCluster != 0 && clusters > ~uint64_t{0} / sectorsPerCluster) return false;
  sectors = clusters * sectorsPerCluster;
  return true;
}

// The records an MFT of `bytes` bytes holds, in 64-bit (an MFT can pass 4 GiB), clamped to the
// 32-bit record numbers the reader uses.
uint32_t recordsIn(uint64_t bytes, uint32_t recordBytes) {
  if (recordBytes == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes / recordBytes, 0xFFFFFFFFu));
}

}  // namespace

NtfsFileSystem::NtfsFileSystem(SectorSource* src, uint64_t volumeSectors,
                               ProgressCallback folderProgress)
    : FileSystem(src), scanProgress_(std::move(folderProgress)), item_(zeroItem(0)) {
  if (!source) return;
  // The base construction read sector 0; the backup boot sector is the volume's last sector.
  bool accepted = acceptBootSector(0, bootSectorCopy, bootSignaturePresent);
  SectorBuffer backup{};
  // volumeSectors counts the disk's sectors; the backup starts the last of them.
  const uint64_t diskScale = diskSectorBytes_ / kSectorSize;
  const uint64_t backupAt = (volumeSectors - 1) * diskScale;
  if (!accepted && volumeSectors != 0 && source->read(backupAt, 1, backup).ok())
    accepted = acceptBootSector(backupAt, backup, true);
  if (!accepted) {
    mountStatus_ = NtfsMountStatus::badBootSector;
    return;
  }
  if (!findRecordZero()) return;
  if (!mapMft()) return;
  mountStatus_ = NtfsMountStatus::ok;
  valid = true;
}

NtfsFileSystem::~NtfsFileSystem() = default;

bool NtfsFileSystem::acceptBootSector(uint64_t sector, const SectorBuffer& bytes,
                                      bool signatureNoted) {
  // The copy the information panel shows is the sector taken, the backup included.
  bootSectorCopy = bytes;
  bootSectorNumber_ = sector;
  boot_ = parseNtfsBoot(bootSectorCopy, volumeScale(le16(bootSectorCopy, bootlayout::kBytesPerSector)));
  return signatureNoted && checkNtfsBoot(bootSectorCopy) == NtfsBootCheck::ok;
}

bool NtfsFileSystem::readSectorsInto(uint64_t first, uint32_t count, uint8_t* dest) const {
  if (count == 0) return true;
  if (first + (count - 1) < first) return false;  // past the 64-bit sector space
  const size_t bytes = static_cast<size_t>(count) * kSectorSize;
  return source->read(first, count, std::span<uint8_t>(dest, bytes)).ok();
}

bool NtfsFileSystem::readMapped(const SectorRunList& map, uint64_t index,
                                std::span<uint8_t> out) const {
  SectorBuffer tail{};
  for (size_t at = 0; at < out.size();) {
    const uint64_t sector = map.mapSector(index);
    if (sector == kNoFileSector) return false;
    const size_t left = out.size() - at;
    const uint64_t whole = left / kSectorSize;
    const uint64_t run = map.runSectorsAt(index);
    // A last part of a sector is read into a sector of its own and cut.
    const uint64_t n = whole == 0 ? 1 : std::min(run, whole);
    const size_t bytes = std::min<size_t>(left, static_cast<size_t>(n) * kSectorSize);
    if (sector != 0) {  // a hole reads as zeros
      std::span<uint8_t> into = whole == 0 ? std::span<uint8_t>(tail) : out.subspan(at, bytes);
      if (!source->read(sector, n, into).ok()) {
        readFailed_ = true;
        return false;
      }
      if (whole == 0) std::memcpy(out.data() + at, tail.data(), bytes);
    }
    at += bytes;
    index += n;
  }
  return true;
}

bool NtfsFileSystem::findRecordZero() {
  for (uint64_t cluster : {boot_.mftCluster, boot_.mftMirrorCluster}) {
    uint64_t first = 0;
    if (!clusterSectors(cluster, boot_.sectorsPerCluster, first)) continue;
    record_.fill(0);
    if (!readSectorsInto(first, kRecordZeroSectors, record_.data())) continue;
    if (applyUpdateSequence(record_, kRecordZeroSectors) != RecordCheck::ok) continue;
    uint32_t allocated = le32(record_, kRecBytesAllocated);
    if (allocated < kSectorSize || allocated > kRecordBufferBytes) {
      mountStatus_ = NtfsMountStatus::badRecordSize;
      return false;
    }
    // The boot sector's record size, when it gives one, is the volume's; record 0's own says it
    // otherwise.
    const uint32_t recordBytes = boot_.recordBytes != 0 ? boot_.recordBytes : allocated;
    sectorsPerRecord_ = static_cast<uint8_t>(recordBytes / kSectorSize);
    return true;
  }
  mountStatus_ = NtfsMountStatus::noRecordZero;
  return false;
}

bool NtfsFileSystem::mapMft() {
  const uint32_t spc = boot_.sectorsPerCluster;
  const uint32_t recordBytes = sectorsPerRecord_ * kSectorSize;
  std::vector<uint8_t> list;
  bool haveList = false;
  for (const AttributeRef& a : walkAttributes(record_)) {
    if (a.type == kAttrTypeData && a.nonResident && a.unnamed) {
      std::vector<ClusterRun> runs;
      decodeDataRuns(runBytes(record_, a), runs);
      appendSectorRuns(runs, spc, 0, mftRunList_);
      recordCount_ = recordsIn(le64(record_, a.offset + kAttrRealSize), recordBytes);
    } else if (a.type == kAttrTypeList && !haveList) {
      if (!loadAttributeList(record_, a, list)) {
        mountStatus_ = NtfsMountStatus::badMftList;
        return false;
      }
      haveList = true;
    }
  }
  if (haveList) {
    uint64_t realSize = 0;
    size_t at = 0;
    for (size_t n = 0; n < list.size() && at + kListEntryMinBytes <= list.size(); ++n) {
      std::span<const uint8_t> l(list);
      uint16_t length = le16(l, at + kListEntryLength);
      if (length < kListEntryMinBytes || length > list.size() - at) break;
      uint32_t ref = le32(l, at + kListReference);
      if (le32(l, at + kListType) == kAttrTypeData && le8(l, at + kListNameLength) == 0 &&
          ref != 0) {
        if (!loadRecord(ref, extension_)) {
          mountStatus_ = NtfsMountStatus::badMftList;
          return false;
        }
        bool folder = le16(extension_, kRecFlags) & kRecFlagFolder;
        for (const AttributeRef& a : walkAttributes(extension_)) {
          if (a.type != kAttrTypeData || !a.nonResident || !a.unnamed) continue;
          uint64_t size = le64(extension_, a.offset + kAttrRealSize);
          if (size != 0) realSize = size;
          if (folder) continue;
          std::vector<ClusterRun> runs;
          decodeDataRuns(runBytes(extension_, a), runs);
          appendSectorRuns(runs, spc, 0, mftRunList_);
        }
      }
      at += length;
    }
    if (realSize != 0) recordCount_ = recordsIn(realSize, recordBytes);
  }
  // Records beyond the mapped MFT data cannot be read; a size claiming more is not believed.
  uint64_t mapped = mftRunList_.totalSectors() / sectorsPerRecord_;
  recordCount_ = static_cast<uint32_t>(std::min<uint64_t>(recordCount_, mapped));
  return true;
}

bool NtfsFileSystem::loadRecord(uint32_t n, std::array<uint8_t, kRecordBufferBytes>& buffer) const {
  const bool failedBefore = readFailed_;
  readFailed_ = false;
  bool loaded = loadRecordSectors(n, buffer);
  // The mirror holds the first four records, from the mirror's cluster on.
  uint64_t mirror = 0;
  if (!loaded && readFailed_ && n < 4 &&
      clusterSectors(boot_.mftMirrorCluster, boot_.sectorsPerCluster, mirror)) {
    const uint32_t spr = sectorsPerRecord_;
    buffer.fill(0);
    if (readSectorsInto(mirror + n * spr, spr, buffer.data()) &&
        applyUpdateSequence(std::span<uint8_t>(buffer.data(), spr * kSectorSize), spr) ==
            RecordCheck::ok) {
      loaded = true;
      readFailed_ = false;
    }
  }
  readFailed_ = readFailed_ || failedBefore;
  return loaded;
}

bool NtfsFileSystem::loadRecordSectors(uint32_t n,
                                       std::array<uint8_t, kRecordBufferBytes>& buffer) const {
  const uint32_t spr = sectorsPerRecord_;
  if (spr == 0) return false;
  buffer.fill(0);
  // The record's sectors, one read of the source where they lie in one run of the MFT (a hole in
  // the MFT reads as zeros and fails the signature).
  std::span<uint8_t> record(buffer.data(), static_cast<size_t>(spr) * kSectorSize);
  if (!readMapped(mftRunList_, static_cast<uint64_t>(n) * spr, record)) return false;
  return applyUpdateSequence(record, spr) == RecordCheck::ok;
}

bool NtfsFileSystem::loadAttributeList(std::span<const uint8_t> record, const AttributeRef& a,
                                       std::vector<uint8_t>& out) const {
  out.clear();
  if (!a.nonResident) {
    std::span<const uint8_t> v = residentValue(record, a);
    out.assign(v.begin(), v.end());
    return true;
  }
  std::vector<ClusterRun> runs;
  decodeDataRuns(runBytes(record, a), runs);
  SectorRunList map;
  appendSectorRuns(runs, boot_.sectorsPerCluster, 0, map);
  uint64_t bytes = std::min<uint64_t>(map.totalSectors() * kSectorSize, kMaxAttributeListBytes);
  uint64_t realSize = le64(record, a.offset + kAttrRealSize);
  if (realSize != 0) bytes = std::min(bytes, realSize);
  out.assign(static_cast<size_t>(bytes), 0);
  return readMapped(map, 0, out);
}

bool NtfsFileSystem::readRecord(uint32_t recordNumber, bool loadData) {
  item_ = zeroItem(recordNumber);
  itemParent_ = 0;
  itemOwnShort_ = false;
  otherLinks_.clear();
  readFailed_ = false;
  if (recordNumber >= recordCount_) return false;
  if (!loadRecord(recordNumber, record_)) return false;
  std::span<const uint8_t> rec(record_.data(), sectorsPerRecord_ * kSectorSize);
  // An extension record holds attributes of its base record, which lists them.
  if (le64(rec, kRecBaseReference) != 0) return false;
  const uint16_t flags = le16(rec, kRecFlags);
  const bool folder = flags & kRecFlagFolder;
  if (!(flags & kRecFlagInUse)) item_.attributes = kAttrDeleted;
  if (loadData) {
    runList.reset();
    residentData.reset();
  }

  RecordNames names;
  std::vector<uint8_t> list;
  bool haveList = false;
  for (const AttributeRef& a : walkAttributes(rec)) {
    if (a.type == kAttrTypeStandardInformation && !a.nonResident) {
      // The file's own modification time: the one in its file-name attributes is only what it
      // was when the name was last written.
      std::span<const uint8_t> value = residentValue(rec, a);
      if (value.size() >= kSiModified + 8) item_.modified = le64(value, kSiModified);
    } else if (a.type == kAttrTypeList) {
      if (haveList) continue;
      if (!loadAttributeList(rec, a, list)) return false;
      haveList = true;
    } else if (a.type == kAttrTypeFileName && !a.nonResident) {
      decodeFileName(residentValue(rec, a), folder, names);
    } else if (a.type == kAttrTypeData && a.unnamed) {
      if (a.nonResident) {
        item_.size = le64(rec, a.offset + kAttrRealSize);
        bool compressed = isCompressedAttribute(rec, a);
        if (compressed) item_.attributes |= kAttrCompressed;
        if (loadData && !folder && item_.size != 0) {
          std::vector<ClusterRun> runs;
          decodeDataRuns(runBytes(rec, a), runs);
          runList = std::make_unique<SectorRunList>();
          appendSectorRuns(runs, boot_.sectorsPerCluster,
                           compressed ? kCompressionUnitClusters : 0, *runList);
        }
      } else {
        std::span<const uint8_t> value = residentValue(rec, a);
        item_.size = value.size();
        if (loadData && !folder)
          residentData = std::make_unique<std::vector<uint8_t>>(value.begin(), value.end());
      }
    }
  }
  if (haveList && !resolveAttributeList(list, recordNumber, loadData, folder, names))
    return false;
  itemOwnShort_ = names.fill(item_, recordNumber);
  itemParent_ = names.parent(0);
  for (size_t k = 1; k < names.links(); ++k) {
    RecordLink link{names.parent(k), item_, false};
    link.ownShort = names.fill(link.item, recordNumber, k);
    otherLinks_.push_back(link);
  }
  return item_.longName[0] != 0 && item_.shortName[0] != 0;
}

void NtfsFileSystem::decodeFileName(std::span<const uint8_t> value, bool folder,
                                    RecordNames& names) {
  if (value.size() < kFnName) return;
  item_.attributes |= le8(value, kFnFlags) & kFnDosAttributeMask;
  if (folder) item_.attributes |= kAttrFolder;
  ntfsTimeToDos(le64(value, kFnModified), item_.time, item_.date);
  const std::u16string units = fileNameUnits(value);
  names.add(le32(value, kFnParent), le8(value, kFnNameSpace), oemFromUtf16(units), units);
}

bool NtfsFileSystem::loadExtension(uint32_t ref, uint32_t base) {
  if (ref >= recordCount_) return false;
  // List entries can name the same record repeatedly; extensionRecord_ says which one extension_
  // holds and saves the reload.
  if (ref == extensionRecord_) return true;
  // Forgotten before loading, so a failed load cannot later pass for a cached record.
  extensionRecord_ = kNoExtension;
  if (ref == base) {
    // The list names the base record itself for the attributes it kept; it is in record_.
    extension_ = record_;
  } else {
    if (!loadRecord(ref, extension_)) return false;
    // A record reused for another file (or free and never used) does not point back here.
    if (le32(extension_, kRecBaseReference) != base) return false;
  }
  extensionRecord_ = ref;
  return true;
}

bool NtfsFileSystem::resolveAttributeList(const std::vector<uint8_t>& list, uint32_t recordNumber,
                                          bool loadData, bool folder, RecordNames& names) {
  std::span<const uint8_t> l(list);
  item_.size = 0;
  extensionRecord_ = kNoExtension;
  if (loadData) {
    runList.reset();
    residentData.reset();
    if (!folder) runList = std::make_unique<SectorRunList>();
  }
  std::set<std::pair<uint32_t, uint64_t>> used;  // (record, first VCN) of extents taken
  std::set<uint32_t> namesTaken;                  // extension records whose names are decoded
  size_t at = 0;
  for (size_t n = 0; n < list.size() && at + kListEntryMinBytes <= list.size(); ++n) {
    uint16_t length = le16(l, at + kListEntryLength);
    if (length < kListEntryMinBytes || length > list.size() - at) break;
    const size_t entry = at;
    at += length;
    const uint32_t type = le32(l, entry + kListType);
    const uint32_t ref = le32(l, entry + kListReference);
    if (type == kAttrTypeFileName) {
      // The base record's own names were decoded by its walk; an extension record's names are
      // all decoded the first time the list names it.
      if (ref == recordNumber || !namesTaken.insert(ref).second) continue;
      if (!loadExtension(ref, recordNumber)) return false;
      std::span<const uint8_t> ext(extension_.data(), sectorsPerRecord_ * kSectorSize);
      for (const AttributeRef& a : walkAttributes(ext))
        if (a.type == kAttrTypeFileName && !a.nonResident)
          decodeFileName(residentValue(ext, a), folder, names);
      continue;
    }
    if (type != kAttrTypeData || le8(l, entry + kListNameLength) != 0) continue;
    uint64_t vcn = le64(l, entry + kListLowestVcn);
    if (!used.insert({ref, vcn}).second) continue;
    if (!loadExtension(ref, recordNumber)) return false;
    std::span<const uint8_t> ext(extension_.data(), sectorsPerRecord_ * kSectorSize);
    const bool extFolder = le16(ext, kRecFlags) & kRecFlagFolder;
    for (const AttributeRef& a : walkAttributes(ext)) {
      if (a.type != kAttrTypeData || !a.unnamed) continue;
      if (!a.nonResident) {
        std::span<const uint8_t> value = residentValue(ext, a);
        if (vcn != 0) continue;
        item_.size = value.size();
        if (loadData && !folder) {
          runList.reset();
          residentData = std::make_unique<std::vector<uint8_t>>(value.begin(), value.end());
        }
        break;
      }
      if (le64(ext, a.offset + kAttrLowestVcn) != vcn) continue;
      uint64_t size = le64(ext, a.offset + kAttrRealSize);
      if (size != 0) item_.size = size;
      bool compressed = isCompressedAttribute(ext, a);
      if (compressed) item_.attributes |= kAttrCompressed;
      if (loadData && !extFolder && runList) {
        std::vector<ClusterRun> runs;
        decodeDataRuns(runBytes(ext, a), runs);
        appendSectorRuns(runs, boot_.sectorsPerCluster,
                         compressed ? kCompressionUnitClusters : 0, *runList, vcn);
      }
      break;
    }
  }
  if (loadData && runList && runList->empty()) runList.reset();
  return true;
}

uint16_t NtfsFileSystem::openFile(uint32_t ref, uint64_t, uint16_t, const ProgressCallback&) {
  closeFile();
  if (!valid) return 0;
  if (readRecord(ref, true)) {
    if (runList && foundVolumeSectors_ != 0) {
      // A found record's runs may name clusters past the volume: those read as zeros.
      auto bounded = std::make_unique<SectorRunList>();
      uint64_t before = 0;  // the start of the run before, which a sparse run repeats
      for (const SectorRun& r : runList->runs()) {
        const bool sparse = r.start == before;
        before = r.start;
        const bool inside = r.start < foundVolumeSectors_ && r.count <= foundVolumeSectors_ - r.start;
        if (!sparse && inside)
          bounded->append(r.start, r.count);
        else
          bounded->append(bounded->empty() ? 0 : bounded->runs().back().start, r.count);
      }
      runList = std::move(bounded);
    }
    return 1;
  }
  // A record that fails its checks after its data was mapped leaves no file open.
  closeFile();
  return 0;
}

uint64_t NtfsFileSystem::sectorToCluster(uint64_t sector) {
  if (boot_.sectorsPerCluster == 0) return kRegionBoot;
  const uint64_t cluster = sector / boot_.sectorsPerCluster;
  return cluster < boot_.mftCluster ? kRegionBoot : cluster;
}

uint64_t NtfsFileSystem::clusterToSector(uint64_t cluster) {
  return cluster * boot_.sectorsPerCluster;
}

}  // namespace kv
