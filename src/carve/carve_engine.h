// The carving engine: reads an area of a disk front to back in large reads, looks for the start
// of a file at each block boundary, follows the file's own structure to its end (carve_format.h),
// and hands each file it finds to a reporter, as complete or partial. A file whose structure
// breaks partway (a fragmented JPEG) is tried again, once the area has been read, with its
// continuation at a later block that no other file has claimed. No file is looked for inside a
// file already taken.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "carve/carve_bytes.h"
#include "carve/carve_format.h"
#include "fs/file_system.h"

namespace kv {

inline constexpr uint32_t kCarveSectorBytes = 512;

// Where the area's sectors are read from.
class CarveSource {
 public:
  virtual ~CarveSource() = default;
  // Reads `count` sectors from `first` into `out` (count * 512 bytes). Returns how many of them
  // could not be read; those are zeros in `out`.
  virtual uint32_t readRun(uint64_t first, uint32_t count, std::span<uint8_t> out) = 0;
};

struct CarveOptions {
  // The formats to look for; empty for all of them.
  std::vector<const CarveFormat*> formats;
  // The block files start on (a volume's cluster size) and the area offset of one such start,
  // where fragmented files are cut; 0 when not known: the block is then told from where the
  // files found start. Starts themselves are looked for at every sector.
  uint32_t blockBytes = 0;
  uint64_t blockPhase = 0;
  // How many unclaimed blocks past the break a fragmented file's continuation is looked for in.
  uint32_t maxGapBlocks = 128;
};

struct CarvedFile {
  const CarveFormat* format = nullptr;
  std::string_view extension;     // the format's name, or the narrower type its contents told
  uint64_t length = 0;
  bool complete = false;
  std::vector<AreaPiece> pieces;  // where its bytes lie in the area, in file order
  std::vector<SectorRun> runs;    // the same on the source's sectors (the last one rounded up)
  CarveMeta meta;
  uint64_t firstSector() const { return runs.empty() ? 0 : runs.front().start; }
};

class CarveReporter {
 public:
  virtual ~CarveReporter() = default;
  // How far the reading has come, in bytes of the area.
  virtual void progress(uint64_t done, uint64_t total) {
    (void)done;
    (void)total;
  }
  // Asked between reads; true ends the carving (the files handed over stay handed over).
  virtual bool stopRequested() { return false; }
  // A file found, with its bytes (valid during the call). Returns false when the destination can
  // take no more, which ends the carving.
  virtual bool fileCarved(const CarvedFile& file, CarveBytes& bytes) = 0;
};

struct CarveResult {
  uint64_t complete = 0;
  uint64_t partial = 0;
  uint64_t fragmented = 0;          // complete files put together from two pieces
  uint64_t unreadableSectors = 0;
  uint32_t blockBytes = 0;          // the block starts were looked for on (given or told)
  bool stopped = false;
};

// Carves the area made of `area` (runs of the source's sectors, in order).
CarveResult carveArea(CarveSource& source, std::span<const SectorRun> area,
                      const CarveOptions& options, CarveReporter& reporter);

// The block size and the offset of one block start that most starts agree on, as (bytes, phase):
// the largest power of two from 512 to 64 KiB on which nine starts in ten fall at one offset;
// (512, 0) when there are too few starts to tell.
std::pair<uint32_t, uint64_t> detectBlock(std::span<const uint64_t> starts);

}  // namespace kv
