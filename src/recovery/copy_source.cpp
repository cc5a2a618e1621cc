#include "recovery/copy_source.h"

#include <algorithm>
#include <array>

#include "base/constants.h"
#include "fs/lznt1.h"

namespace kv {

UnitDecoder unitDecoder = decompressUnit;

namespace {

constexpr std::array<uint8_t, kSectorSize> kZeroSector{};

// Sparse runs shorter than this are written as zeros: a smaller hole saves little room and costs
// a host call of its own.
constexpr uint64_t kMinHoleSectors = 128;

// The sparse sectors at `index` of the open file that are left as a hole (none when the run is
// shorter than kMinHoleSectors), counted in bytes, at most `remaining`.
uint64_t holeBytesAt(const FileSystem& fs, uint64_t index, uint64_t remaining) {
  const uint64_t sectors = fs.sparseSectorsAt(index);
  if (sectors < kMinHoleSectors) return 0;
  return std::min<uint64_t>(remaining, sectors * kSectorSize);
}

// Reads one stored compressed unit of the open file and decodes it with unitDecoder into
// `output` (unitSectors sectors once decoded, plus the spare zero byte the decoder reads as the
// end marker); `count` receives the bytes of the file it gives, at most `remaining`.
FilePiece::Failure decodeStoredUnit(FileSystem& fs, const std::vector<SectorRun>& pieces,
                                    uint32_t unitSectors, uint64_t remaining,
                                    std::vector<uint8_t>& output, uint32_t& count) {
  const size_t unitBytes = static_cast<size_t>(unitSectors) * kSectorSize;
  // One spare byte each, zero-filled: the decoder reads the cleared tail as the end marker.
  std::vector<uint8_t> input;
  output.assign(unitBytes + 1, 0);
  if (!fs.readUnitPieces(pieces, input)) return FilePiece::readError;
  count = static_cast<uint32_t>(std::min<uint64_t>(remaining, unitBytes));
  if (unitDecoder == nullptr ||
      unitDecoder(std::span<uint8_t>(output.data(), unitBytes), input, count) == 0)
    return FilePiece::decompressError;
  return FilePiece::none;
}

// Sectors read ahead of a piece: 1 MiB, what one host read of a long run takes.
constexpr uint64_t kReadAheadSectors = 2048;

// One sector of the open file at `index`, read with up to `most` - 1 sectors after it in its run
// when nothing read ahead holds it. False when the sector cannot be read.
bool sectorAhead(FileSystem& fs, uint64_t index, uint64_t remaining, uint64_t most,
                 FilePieceBuffers& b, const uint8_t*& data) {
  if (b.aheadCount == 0 || index < b.aheadFirst || index - b.aheadFirst >= b.aheadCount) {
    if (b.aheadFailed && index == b.aheadFirst + b.aheadCount) {
      b.aheadFailed = false;
      b.aheadCount = 0;
      return false;
    }
    const uint64_t want =
        std::min<uint64_t>(most, (remaining + kSectorSize - 1) / kSectorSize);
    b.ahead.resize(static_cast<size_t>(want) * kSectorSize);
    const FileSectorRead r = fs.readFileSectors(index, want, b.ahead);
    b.aheadFirst = index;
    b.aheadCount = r.sectors;
    b.aheadFailed = r.failed;
    if (r.sectors == 0) {
      b.aheadFailed = false;
      return false;
    }
  }
  data = b.ahead.data() + (index - b.aheadFirst) * kSectorSize;
  return true;
}

}  // namespace

FilePiece readFilePiece(FileSystem& fs, bool compressed, uint64_t& index, uint64_t remaining,
                        FilePieceBuffers& buffers, bool zeroUnreadable) {
  uint32_t unitSectors = 0;
  std::vector<SectorRun>& unitPieces = buffers.unitPieces;
  std::vector<uint8_t>& unit = buffers.unit;
  if (compressed && fs.compressedUnitAt(index, unitPieces, unitSectors) != 0 && unitSectors > 0) {
    uint32_t n = 0;
    FilePiece::Failure failure = decodeStoredUnit(fs, unitPieces, unitSectors, remaining, unit, n);
    if (failure == FilePiece::readError && zeroUnreadable) {
      // What a unit decodes to cannot be had in part: the whole unit is zeros.
      n = static_cast<uint32_t>(
          std::min<uint64_t>(remaining, static_cast<uint64_t>(unitSectors) * kSectorSize));
      std::fill_n(unit.begin(), n, uint8_t{0});
      index += unitSectors;
      return {FilePiece::none, unit.data(), n, (n + kSectorSize - 1) / kSectorSize};
    }
    if (failure != FilePiece::none) return {failure};
    index += unitSectors;
    return {FilePiece::none, unit.data(), n};
  }
  if (uint64_t hole = holeBytesAt(fs, index, remaining); hole > 0) {
    index += (hole + kSectorSize - 1) / kSectorSize;
    return {FilePiece::none, nullptr, hole};
  }
  const uint64_t length = std::min<uint64_t>(remaining, kSectorSize);
  // A compressed file is read a sector at a time: what lies ahead may be a unit to decode.
  const uint8_t* data = nullptr;
  if (!sectorAhead(fs, index, remaining, compressed ? 1 : kReadAheadSectors, buffers, data)) {
    // Past the map's end the file cannot go on; a sector of the map that cannot be read is
    // zeros, as an image keeps an unreadable sector, so the file keeps its length.
    if (!zeroUnreadable || !fs.fileSectorMapped(index)) return {FilePiece::readError};
    index += 1;
    return {FilePiece::none, kZeroSector.data(), length, 1};
  }
  index += 1;
  return {FilePiece::none, data, length};
}

FilePiece SectorRunsSource::next(uint64_t remaining) {
  while (run_ < runs_.size() && inRun_ >= runs_[run_].count) {
    run_ += 1;
    inRun_ = 0;
  }
  if (run_ == runs_.size()) return {FilePiece::readError};
  const uint64_t length = std::min<uint64_t>(remaining, kSectorSize);
  const uint64_t sector = runs_[run_].start + inRun_;
  inRun_ += 1;
  if (aheadCount_ == 0 || sector < aheadFirst_ || sector - aheadFirst_ >= aheadCount_) {
    // A sector that cannot be read is zeros, as an image keeps an unreadable sector; the read
    // ahead that stopped at it has said so already.
    if (aheadFailed_ && sector == aheadFirst_ + aheadCount_) {
      aheadFailed_ = false;
      aheadCount_ = 0;
      return {FilePiece::none, kZeroSector.data(), length, 1};
    }
    const uint64_t want = std::min({kReadAheadSectors, runs_[run_].count - inRun_ + 1,
                                    (remaining + kSectorSize - 1) / kSectorSize});
    ahead_.resize(static_cast<size_t>(want) * kSectorSize);
    const SectorRead r = volume_.read(sector, want, ahead_);
    aheadFirst_ = sector;
    aheadCount_ = r.done;
    aheadFailed_ = !r.ok() && r.done > 0;
    if (r.done == 0) return {FilePiece::none, kZeroSector.data(), length, 1};
  }
  return {FilePiece::none, ahead_.data() + (sector - aheadFirst_) * kSectorSize, length};
}

}  // namespace kv
