#include "imaging/image_series.h"

#include <algorithm>

#include "base/constants.h"
#include "platform/dos_files.h"
#include "platform/series_name.h"

namespace kv {

namespace {

constexpr uint32_t kBlockBytes = ImageSeries::kBlockSectors * kSectorSize;
// The block starts on a page of its own.
constexpr size_t kPageBytes = 4096;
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

uint64_t imagePieceCount(uint64_t totalSectors) {
  return totalSectors == 0 ? 1 : (totalSectors - 1) / kImagePartSectors + 1;
}

ImageSeries::ImageSeries(DynString firstPath)
    : first_(std::move(firstPath)), path_(first_), storage_(kBlockBytes + kPageBytes) {}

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
  handle_ = dosCreateFile(path_);
  return handle_ != 0;
}

bool ImageSeries::createNext() {
  close();
  ++part_;
  path_ = continuationName(first_, part_);
  handle_ = dosCreateFile(path_);
  return handle_ != 0;
}

bool ImageSeries::append(const SectorBuffer& sector) {
  std::copy(sector.begin(), sector.end(), block().begin() + used_);
  used_ += kSectorSize;
  return used_ < kBlockBytes || flush();
}

bool ImageSeries::commit(uint32_t sectors) {
  used_ += std::min(sectors, roomSectors()) * kSectorSize;
  return used_ < kBlockBytes || flush();
}

bool ImageSeries::flush() {
  if (used_ == 0) return true;
  uint32_t bytes = used_;
  used_ = 0;
  if (handle_ == 0) return false;
  return dosWriteBlock(handle_, block().data(), bytes) == WriteOutcome::written;
}

bool ImageSeries::close() {
  if (handle_ == 0) {
    used_ = 0;
    return true;
  }
  bool written = flush();
  dosClose(handle_);
  handle_ = 0;
  return written;
}

}  // namespace kv
