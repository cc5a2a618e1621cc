// The walk along an extended partition's chain of extended boot records (EBRs). Every reader of
// the chain (the drive table, the MBR backup writer and loader, the geometry rule) walks it here,
// so they all agree on which record comes next and where the chain ends.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/constants.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"

namespace kv {

// One EBR as the walk meets it.
struct ExtendedRecord {
  uint64_t sector = 0;                    // its place on the disk: extended base + link offset
  std::span<const uint8_t, kSectorSize> bytes;
  PartitionTable table{};                 // its four entries as stored
  ExtendedRecordEntries entries;          // its volumes and its link
};

// Why a walk ended.
enum class ChainEnd : uint8_t {
  lastRecord,   // a record without a link entry
  loop,         // a link back to a record already visited
  stepLimit,    // kMaxExtendedChainLength records visited
  unreadable,   // the next record could not be read
  noSignature,  // the next record lacks 55h AAh
  stopped,      // the visitor asked to stop
};

// True for the ends where a record was there to be read and was not: an unreadable sector or one
// without the signature.
inline bool chainReadFailed(ChainEnd end) {
  return end == ChainEnd::unreadable || end == ChainEnd::noSignature;
}

// Reads one sector of the chain into `out`; false when it cannot be read.
using ChainSectorReader = std::function<bool(uint64_t sector, std::span<uint8_t, kSectorSize> out)>;
// Does a caller's work for one record; false stops the walk.
using ChainVisitor = std::function<bool(const ExtendedRecord& record)>;

// Visits the EBRs of the extended partition that starts at `base`, in chain order. The first is
// at `base`; each next one at `base` plus the link of the record before (the last link entry of a
// record wins). The walk stops before a record it has already visited and after
// kMaxExtendedChainLength records. The record's bytes belong to the walk: the visitor may read
// other sectors meanwhile.
ChainEnd walkExtendedChain(uint64_t base, const ChainSectorReader& read, const ChainVisitor& visit);

// A reader over readPhysicalSector on drive `driveIndex` (its retries included).
ChainSectorReader physicalChainReader(uint8_t driveIndex);

}  // namespace kv
