#include "imaging/disk_image.h"

#include <algorithm>
#include <string>

#include "disk/physical_drive.h"
#include "imaging/image_series.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/held_signals.h"

namespace kv {

namespace {

// The keyboard is polled every this many sectors (32 KiB), and after every failed read. A poll
// of the terminal costs a system call, several hundred nanoseconds: once per sector it would
// more than double the time of an image, while Esc still answers within a fraction of a
// millisecond at disk speed, and at once on a disk whose reads fail.
constexpr uint32_t kKeyPollSectors = 64;

// Why an image stops before its last sector, as seen at a poll.
enum class Stop : uint8_t { none, esc, signal };

// Polls for Esc, and for a signal held back by `held`, every kKeyPollSectors sectors and after
// every failed read.
Stop stopAsked(uint64_t s, bool readFailed, const HeldSignals& held, ImageReporter& reporter) {
  if (s % kKeyPollSectors != 0 && !readFailed) return Stop::none;
  if (held.pending()) return Stop::signal;
  return reporter.escapePressed() ? Stop::esc : Stop::none;
}

// The sector loop of writeImage, once the first file is created.
ImageResult copySectors(const DynString& path, ImageSeries& series, ImageSectorReader& reader,
                        uint64_t total, ImageReporter& reporter) {
  ImageResult result;
  result.total = total;
  const auto end = [&](ImageEnd how, uint64_t sector) {
    result.end = how;
    result.sector = sector;
    reporter.finished(result);
    return result;
  };
  HeldSignals held;
  for (uint64_t s = 0; s < total; ++s) {
    if (s > 0 && s % kImagePartSectors == 0) {
      DynString previous = series.currentPath();
      if (!series.close()) return end(ImageEnd::writeError, s);
      reporter.pieceDone(previous, continuationName(path, series.part() + 1));
      if (!series.createNext()) return end(ImageEnd::nextPieceFailed, s);
    }
    const bool readFailed = reader.read(s) != 0;
    if (readFailed) {
      if (!reporter.unreadableSector(s)) {
        // The sectors before s count as written: a failure writing them out is what to report.
        if (!series.close()) return end(ImageEnd::writeError, s);
        return end(ImageEnd::readError, s);
      }
      sectorBuffer.fill(0);
      ++result.unreadable;
    }
    if (!series.append(sectorBuffer)) {
      series.close();
      return end(ImageEnd::writeError, s);
    }
    Stop stop = stopAsked(s, readFailed, held, reporter);
    if (stop == Stop::none) {
      reporter.progress(s, total);
      continue;
    }
    // Sector s is in the image: it stops before sector s + 1. A signal, held until now, ends
    // the program when `held` goes.
    if (!series.close()) return end(ImageEnd::writeError, s);
    return end(stop == Stop::esc ? ImageEnd::escape : ImageEnd::signal, s + 1);
  }
  if (!series.close()) return end(ImageEnd::writeError, total);
  return end(ImageEnd::complete, total);
}

}  // namespace

DynString imageSectorOf(uint64_t s, uint64_t total) {
  return DynString(std::to_string(s)) + " of " + DynString(std::to_string(total));
}

uint16_t PhysicalImageReader::read(uint64_t s) {
  if (s < blockStart_ || s - blockStart_ >= blockCount_) {
    blockStart_ = s;
    blockCount_ = 1;
    blockRead_ = false;
    if (s < total_) {
      const uint64_t toPieceEnd = kImagePartSectors - s % kImagePartSectors;
      blockCount_ = static_cast<uint32_t>(
          std::min({uint64_t{kBlockSectors}, toPieceEnd, total_ - s}));
      block_.resize(static_cast<size_t>(kBlockSectors) * kSectorSize);
      blockRead_ = readPhysicalSectors(drive_, s, blockCount_, block_) == kDiskOk;
    }
  }
  if (!blockRead_) return readPhysicalSector(drive_, s);
  const size_t at = static_cast<size_t>(s - blockStart_) * kSectorSize;
  std::copy_n(block_.begin() + static_cast<ptrdiff_t>(at), kSectorSize, sectorBuffer.begin());
  return kDiskOk;
}

bool imageIsExaminedDisk(const DynString& path, uint64_t totalSectors) {
  if (dosIsExaminedDisk(path)) return true;
  const uint64_t pieces = imagePieceCount(totalSectors);
  for (uint64_t part = 1; part < pieces; ++part)
    if (dosIsExaminedDisk(continuationName(path, part))) return true;
  return false;
}

ImageResult writeImage(const DynString& path, ImageSectorReader& reader, uint64_t totalSectors,
                       ImageReporter& reporter) {
  ImageResult result;
  result.total = totalSectors;
  const auto notStarted = [&](ImageEnd how) {
    result.end = how;
    reporter.finished(result);
    return result;
  };
  if (imageIsExaminedDisk(path, totalSectors)) return notStarted(ImageEnd::examinedDisk);
  if (dosFileExists(path)) {
    if (!reporter.askReplace(path)) return notStarted(ImageEnd::declined);
    dosDelete(path);
  }
  reporter.begin(path, totalSectors);
  ImageSeries series(path);
  if (!series.createFirst()) return notStarted(ImageEnd::createFailed);
  reporter.writing();
  return copySectors(path, series, reader, totalSectors, reporter);
}

}  // namespace kv
