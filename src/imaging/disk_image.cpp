#include "imaging/disk_image.h"

#include <algorithm>
#include <string>

#include "disk/physical_drive.h"
#include "imaging/image_series.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/held_signals.h"
#include "platform/host_disk.h"

namespace kv {

namespace {

// Read one by one, sectors are polled for Esc and held signals every this many (32 KiB), and after
// every failed read. A poll costs a system call (the pending signals) and often a look at the
// terminal: once per sector it would more than double the time of an image, while this still
// answers within a fraction of a millisecond at disk speed, and at once on a disk whose reads fail.
// Sectors read in runs are polled once per run (at most an image block, 1 MiB).
constexpr uint32_t kKeyPollSectors = 64;

// A run, at most the rest of a block, is one host read of a host disk.
static_assert(ImageSeries::kBlockSectors <= HostDisk::kMaxReadSectors);

// Why an image stops before its last sector, as seen at a poll.
enum class Stop : uint8_t { none, esc, signal };

// Asks whether a signal held back by `held` has arrived, then whether Esc was pressed.
Stop pollStop(const HeldSignals& held, ImageReporter& reporter) {
  if (held.pending()) return Stop::signal;
  return reporter.escapePressed() ? Stop::esc : Stop::none;
}

// The sector loop of writeImage, once the first file is created.
//
// The image goes in runs: the rest of the series' block, never past a 1 GB piece or the image's
// end. A reader that reads a run in one call puts it straight into the block, which is then one
// poll and one progress report; otherwise (or when that read fails) the run's sectors are read,
// reported and polled one by one, a failed one handed to the reporter.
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
  // Sector s is in the image: it stops before sector s + 1. A signal, held until now, ends the
  // program when `held` goes.
  const auto stopped = [&](Stop stop, uint64_t s) {
    if (!series.close()) return end(ImageEnd::writeError, s);
    return end(stop == Stop::esc ? ImageEnd::escape : ImageEnd::signal, s + 1);
  };
  HeldSignals held;
  const uint64_t partSectors = imagePartSectors(reader.sectorBytes());
  uint64_t s = 0;
  while (s < total) {
    if (s > 0 && s % partSectors == 0) {
      DynString previous = series.currentPath();
      if (!series.close()) return end(ImageEnd::writeError, s);
      reporter.pieceDone(previous, continuationName(path, series.part() + 1));
      if (!series.createNext()) return end(ImageEnd::nextPieceFailed, s);
    }
    const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(
        {uint64_t{series.roomSectors()}, partSectors - s % partSectors, total - s}));
    const uint64_t runEnd = s + run;
    if (reader.readRun(s, run, series.room())) {
      const uint64_t last = runEnd - 1;
      if (!series.commit(run)) {
        series.close();
        return end(ImageEnd::writeError, last);
      }
      if (Stop stop = pollStop(held, reporter); stop != Stop::none) return stopped(stop, last);
      reporter.progressRun(s, last, total);
      s = runEnd;
      continue;
    }
    for (; s < runEnd; ++s) {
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
      if (readFailed || s % kKeyPollSectors == 0)
        if (Stop stop = pollStop(held, reporter); stop != Stop::none) return stopped(stop, s);
      reporter.progress(s, total);
    }
  }
  if (!series.close()) return end(ImageEnd::writeError, total);
  return end(ImageEnd::complete, total);
}

}  // namespace

DynString imageSectorOf(uint64_t s, uint64_t total) {
  return DynString(std::to_string(s)) + " of " + DynString(std::to_string(total));
}

uint16_t PhysicalImageReader::read(uint64_t s) { return readPhysicalSector(drive_, s); }

bool PhysicalImageReader::readRun(uint64_t s, uint32_t count, std::span<uint8_t> out) {
  if (s >= total_ || count > total_ - s) return false;
  return readPhysicalSectors(drive_, s, count, out) == kDiskOk;
}

bool imageIsExaminedDisk(const DynString& path, uint64_t totalSectors, uint32_t sectorBytes) {
  if (dosIsExaminedDisk(path)) return true;
  const uint64_t pieces = imagePieceCount(totalSectors, sectorBytes);
  for (uint64_t part = 1; part < pieces; ++part)
    if (dosIsExaminedDisk(continuationName(path, part))) return true;
  return false;
}

namespace {
bool keepHolesSetting = false;
}  // namespace

bool imagesKeepHoles() { return keepHolesSetting; }
void setImagesKeepHoles(bool keep) { keepHolesSetting = keep; }

ImageResult writeImage(const DynString& path, ImageSectorReader& reader, uint64_t totalSectors,
                       ImageReporter& reporter, bool keepHoles) {
  ImageResult result;
  result.total = totalSectors;
  const auto notStarted = [&](ImageEnd how) {
    result.end = how;
    reporter.finished(result);
    return result;
  };
  if (imageIsExaminedDisk(path, totalSectors, reader.sectorBytes()))
    return notStarted(ImageEnd::examinedDisk);
  if (dosFileExists(path)) {
    if (!reporter.askReplace(path)) return notStarted(ImageEnd::declined);
    dosDelete(path);
  }
  reporter.begin(path, totalSectors);
  ImageSeries series(path, keepHoles, reader.sectorBytes());
  if (!series.createFirst()) return notStarted(ImageEnd::createFailed);
  reporter.writing();
  return copySectors(path, series, reader, totalSectors, reporter);
}

}  // namespace kv
