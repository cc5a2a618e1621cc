// The imaging engine: copies every sector of a disk or drive into an image file (in 1 GB pieces),
// with Esc and held signals polled as it goes. It draws and prints nothing: it reports through an
// ImageReporter, which the windowed image (imaging/image_screen.h) and the command-line image
// (imaging/image_text.h) implement.
#pragma once

#include <cstdint>
#include <span>

#include "base/dyn_string.h"
#include "disk/sector_source.h"

namespace kv {

// How an image reads sector s into sectorBuffer: 0 on success.
class ImageSectorReader {
 public:
  virtual ~ImageSectorReader() = default;
  virtual uint16_t read(uint64_t s) = 0;
  // Bytes in each sector read (the disk's: 512 or 4096); the image is of such sectors.
  virtual uint32_t sectorBytes() const { return kSectorSize; }
  // Reads the `count` sectors from s straight into the first count sectors' bytes of `out` in one
  // call, where the reader can: true when every one of them was read. False leaves them to
  // read(), one by one (`out` is then unspecified); a reader that has no such read answers false.
  virtual bool readRun(uint64_t s, uint32_t count, std::span<uint8_t> out) {
    (void)s, (void)count, (void)out;
    return false;
  }
};

// The physical sectors of hard disk `drive` (a drive table index), the first `total` of them.
// A run of sectors is read in one multi-sector extended read (readPhysicalSectors) straight into
// the image's write buffer; the sectors of a run whose read fails, and of a CHS drive, are read
// one by one through readPhysicalSector, so every unreadable sector is still found.
class PhysicalImageReader final : public ImageSectorReader {
 public:
  PhysicalImageReader(uint8_t drive, uint64_t total) : drive_(drive), total_(total) {}
  uint16_t read(uint64_t s) override;
  uint32_t sectorBytes() const override { return driveSectorBytes(drive_); }
  bool readRun(uint64_t s, uint32_t count, std::span<uint8_t> out) override;

 private:
  uint8_t drive_;
  uint64_t total_;
};

// The sectors of a drive read through its sector source.
class SourceImageReader final : public ImageSectorReader {
 public:
  explicit SourceImageReader(SectorSource& source) : source_(source) {}
  uint16_t read(uint64_t s) override { return source_.readSector(s); }
  uint32_t sectorBytes() const override { return source_.sectorBytes(); }

 private:
  SectorSource& source_;
};

// How an image ended.
enum class ImageEnd : uint8_t {
  complete,         // every sector is in the image (unreadable ones as zeros, if any)
  examinedDisk,     // the image, or a piece of it, would land on a disk being examined
  declined,         // the file exists and is not to be replaced: nothing written
  createFailed,     // the first file could not be created: nothing written
  nextPieceFailed,  // the next 1 GB piece could not be created; `sector` is the first not written
  readError,        // sector `sector` could not be read and the image stops there
  writeError,       // a piece could not be written or closed
  escape,           // the user stopped it; `sector` is the first not in the image
  signal,           // a signal stopped it; `sector` is the first not in the image
};

struct ImageResult {
  ImageEnd end = ImageEnd::complete;
  uint64_t sector = 0;
  uint64_t total = 0;       // the sectors the image was to hold
  uint64_t unreadable = 0;  // sectors written as zeros
};

// What the imaging engine shows and asks.
class ImageReporter {
 public:
  virtual ~ImageReporter() = default;
  // The image file exists: true replaces it.
  virtual bool askReplace(const DynString& path) = 0;
  // Before the first file is created, and once it is, before the first sector.
  virtual void begin(const DynString& path, uint64_t total) = 0;
  virtual void writing() = 0;
  // After sector s is written (and no stop was asked).
  virtual void progress(uint64_t s, uint64_t total) = 0;
  // After the sectors first to last are written in one run: progress() for each by default; a
  // reporter that draws only every so many sectors draws what the last of those in the run calls
  // for.
  virtual void progressRun(uint64_t first, uint64_t last, uint64_t total) {
    for (uint64_t s = first; s <= last; ++s) progress(s, total);
  }
  // A full 1 GB piece is closed; the piece `next` is created next.
  virtual void pieceDone(const DynString& written, const DynString& next) = 0;
  // Sector s could not be read: true writes it as zeros and goes on, false ends the image.
  virtual bool unreadableSector(uint64_t s) = 0;
  // True when the user asks to stop (asked after every run of sectors read in one call, every few
  // sectors read one by one, and after every failed read).
  virtual bool escapePressed() = 0;
  // The end. A stop by a signal is reported while the signal is still held: the program ends
  // once the engine returns.
  virtual void finished(const ImageResult& result) = 0;
};

// " N of M" for the messages of a stopped image.
DynString imageSectorOf(uint64_t s, uint64_t total);

// True when the image at path, or a piece of it that totalSectors need, is a disk being examined.
bool imageIsExaminedDisk(const DynString& path, uint64_t totalSectors,
                         uint32_t sectorBytes = kSectorSize);

// Writes the image of the totalSectors sectors of `reader` to path and the pieces after it,
// refusing an examined disk and asking before it replaces a file. Files written so far stay when
// it stops. Esc, SIGTERM, SIGHUP and SIGINT stop it after the run of sectors being written (at
// most 1 MiB), or the sector, for sectors read one by one. With `keepHoles` the runs of zeros
// of the source are left as holes of the image files (ImageSeries).
ImageResult writeImage(const DynString& path, ImageSectorReader& reader, uint64_t totalSectors,
                       ImageReporter& reporter, bool keepHoles = false);

// Whether images leave the source's runs of zeros as holes: set by --sparse, switched in the
// image's destination dialog; the windowed and the command-line image follow it.
bool imagesKeepHoles();
void setImagesKeepHoles(bool keep);

}  // namespace kv
