#include "imaging/image_series.h"

#include <algorithm>
#include <cstring>

#include "base/constants.h"
#include "platform/dos_files.h"
#include "platform/series_name.h"

namespace kv {

namespace {

constexpr uint32_t kBlockBytes = ImageSeries::kBlockSectors * kSectorSize;
// The block starts on a page of its own.
constexpr size_t kPageBytes = 4096;
// 2,097,152 / 2,048 = 1,024 blocks, so the append that fills a piece also writes its last block.
static_assert(kImagePartSectors % ImageSeries::kBlockSectors == 0,
              "the blocks of a piece end with the piece");

}  // namespace

DynString proposedDiskImageName(uint8_t driveIndex) {
  DynString name("Drive_8");
  name.append(static_cast<char>('0' + (driveIndex - kFirstHardDiskIndex) % 10));
  return name.append(".hdd");
}

DynString proposedDriveImageName(uint8_t letterIndex) {
  DynString name("Drive_");
  if (letterIndex <= 25)
    name.append(static_cast<char>('A' + letterIndex));
  else
    name.append("XX");
  return name.append(".dim");
}

DynString continuationName(const DynString& firstPath, uint64_t part) {
  return DynString(seriesPieceName(firstPath.view(), part, kDosPathSeparators));
}

uint64_t imagePieceCount(uint64_t totalSectors, uint32_t sectorBytes) {
  return totalSectors == 0 ? 1 : (totalSectors - 1) / imagePartSectors(sectorBytes) + 1;
}

ImageSeries::ImageSeries(DynString firstPath, bool keepHoles, uint32_t sectorBytes)
    : first_(std::move(firstPath)),
      path_(first_),
      sectorBytes_(isSupportedSectorSize(sectorBytes) ? sectorBytes : kSectorSize),
      storage_(kBlockBytes + kPageBytes),
      keepHoles_(keepHoles) {}

std::span<uint8_t> ImageSeries::block() {
  const auto at = reinterpret_cast<uintptr_t>(storage_.data());
  const size_t skip = (kPageBytes - at % kPageBytes) % kPageBytes;
  return std::span<uint8_t>(storage_).subspan(skip, kBlockBytes);
}

ImageSeries::~ImageSeries() { close(); }

bool ImageSeries::createFirst() {
  part_ = 0;
  path_ = first_;
  used_ = 0;
  filePos_ = 0;
  endsInHole_ = false;
  handle_ = dosCreateFile(path_);
  return handle_ != 0;
}

bool ImageSeries::createNext() {
  close();
  ++part_;
  path_ = continuationName(first_, part_);
  filePos_ = 0;
  endsInHole_ = false;
  handle_ = dosCreateFile(path_);
  return handle_ != 0;
}

bool ImageSeries::append(std::span<const uint8_t> sector) {
  if (sector.size() < sectorBytes_) return false;
  std::copy_n(sector.begin(), sectorBytes_, block().begin() + used_);
  used_ += sectorBytes_;
  return used_ < kBlockBytes || flush();
}

bool ImageSeries::commit(uint32_t sectors) {
  used_ += std::min(sectors, roomSectors()) * sectorBytes_;
  return used_ < kBlockBytes || flush();
}

bool ImageSeries::flush() {
  if (used_ == 0) return true;
  uint32_t bytes = used_;
  used_ = 0;
  if (handle_ == 0) return false;
  if (keepHoles_) return writeKeepingHoles(bytes);
  filePos_ += bytes;
  return dosWriteBlock(handle_, block().data(), bytes) == WriteOutcome::written;
}

bool ImageSeries::writeKeepingHoles(uint32_t bytes) {
  const uint8_t* data = block().data();
  // All zero when the first byte is and every byte equals the one after it: one memcmp, which
  // runs at the memory's speed, instead of a loop over the bytes.
  const auto zeroUnit = [&](uint32_t at) {
    const uint32_t n = std::min(kHoleBytes, bytes - at);
    return data[at] == 0 && std::memcmp(data + at, data + at + 1, n - 1) == 0;
  };
  // Blocks start on a multiple of kHoleBytes of the file, so the units are the file's own.
  static_assert(kBlockBytes % ImageSeries::kHoleBytes == 0);
  uint32_t at = 0;
  while (at < bytes) {
    const bool zero = zeroUnit(at);
    uint32_t end = std::min(at + kHoleBytes, bytes);
    while (end < bytes && zeroUnit(end) == zero) end = std::min(end + kHoleBytes, bytes);
    if (!zero) {
      if (endsInHole_ && !dosSeekLarge(handle_, filePos_)) return false;
      if (dosWriteBlock(handle_, data + at, end - at) != WriteOutcome::written) return false;
    }
    filePos_ += end - at;
    endsInHole_ = zero;
    at = end;
  }
  return true;
}

bool ImageSeries::endFile() {
  if (!endsInHole_) return true;
  endsInHole_ = false;
  return dosSeekLarge(handle_, filePos_) && dosEndFileHere(handle_);
}

bool ImageSeries::close() {
  if (handle_ == 0) {
    used_ = 0;
    return true;
  }
  bool written = flush();
  written = endFile() && written;
  dosClose(handle_);
  handle_ = 0;
  return written;
}

}  // namespace kv
