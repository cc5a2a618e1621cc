// Where the bytes of a copied file come from. The copy engine writes any CopySource through the
// same steps (naming, the replace question, the writer threads, times, results): the open file
// of a reader (OpenFileSource), or runs of a volume's sectors with a length (SectorRunsSource),
// such as a file found in free space by the content of its sectors.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "disk/sector_source.h"
#include "fs/file_system.h"

namespace kv {

// Decodes one stored compression unit (output, input, limit) -> 1 decoded, 0 invalid.
using UnitDecoder = uint16_t (*)(std::span<uint8_t> output, std::span<const uint8_t> input,
                                 uint32_t limit);
// The decoder used for compressed units (LZNT1; tests may put another in).
extern UnitDecoder unitDecoder;

// A piece of a file's bytes, or why nothing could be had.
struct FilePiece {
  enum Failure : uint8_t { none, readError, decompressError } failure = none;
  const uint8_t* data = nullptr;  // the bytes, or null for a hole (zeros, not stored)
  uint64_t length = 0;            // bytes of the file the piece stands for
  uint64_t unreadable = 0;        // sectors of the piece that could not be read (zeros)
};

// What readFilePiece keeps between the pieces of one file: the stored pieces of a compressed
// unit and the unit decoded, and the sectors read ahead of the piece (up to 1 MiB of one run of
// the file's map, in one read of its source), of which a read that failed part way gives the
// sectors before the failure and then the failure itself, without reading that sector again.
struct FilePieceBuffers {
  std::vector<SectorRun> unitPieces;
  std::vector<uint8_t> unit;
  std::vector<uint8_t> ahead;
  uint64_t aheadFirst = 0;   // file sector of the first sector in `ahead`
  uint64_t aheadCount = 0;   // sectors read into `ahead` from aheadFirst on
  bool aheadFailed = false;  // the sector after them could not be read
};

// The next piece of the open file of fs, from its sector `index` on (which moves past it), at
// most `remaining` bytes: a stored compressed unit decoded with unitDecoder (when `compressed`),
// a sparse run of 64 KiB or more left as a hole, or one sector; or why nothing could be had.
// The piece's bytes lie in `buffers` until the next call. The copy engine and the command line's
// cat both read files so.
// With `zeroUnreadable`, a sector of the file's map that cannot be read, or a stored compressed
// unit with one, is a piece of zeros instead of a read error, and `unreadable` counts the file's
// sectors it stands for (a sector, or the sectors of the decoded unit).
FilePiece readFilePiece(FileSystem& fs, bool compressed, uint64_t& index, uint64_t remaining,
                        FilePieceBuffers& buffers, bool zeroUnreadable = false);

// The bytes of one file, read from its start in pieces. A piece's data stays valid until the
// next call. A sector that cannot be read is a piece of zeros counted in `unreadable`, so the
// file keeps its length; a piece fails only where the file cannot go on (past its map, a unit
// that does not decode).
class CopySource {
 public:
  virtual ~CopySource() = default;
  // The file's length in bytes.
  virtual uint64_t size() const = 0;
  // The next piece, of at most `remaining` bytes (more than 0).
  virtual FilePiece next(uint64_t remaining) = 0;
  // The bytes may be another file's (FileSystem::openFileMayBeOverwritten): the file is written
  // whole and not counted as restored.
  virtual bool mayBeOverwritten() const { return false; }
};

// The open file of a reader, `size` bytes, as its map gives them: compressed units decoded
// (when `compressed`), sparse runs as holes. The caller opens and closes the file.
class OpenFileSource final : public CopySource {
 public:
  OpenFileSource(FileSystem& fs, uint64_t size, bool compressed)
      : fs_(fs), size_(size), compressed_(compressed) {}
  uint64_t size() const override { return size_; }
  FilePiece next(uint64_t remaining) override {
    return readFilePiece(fs_, compressed_, index_, remaining, buffers_, true);
  }
  bool mayBeOverwritten() const override { return fs_.openFileMayBeOverwritten(); }

 private:
  FileSystem& fs_;
  uint64_t size_;
  bool compressed_;
  uint64_t index_ = 0;  // the file sector the next piece starts at
  FilePieceBuffers buffers_;
};

// `size` bytes laid in runs of a volume's sectors, one after the other (the last run may hold
// more than the file). Read up to 1 MiB of a run at a time; bytes past the last run cannot be
// had.
class SectorRunsSource final : public CopySource {
 public:
  SectorRunsSource(SectorSource& volume, std::vector<SectorRun> runs, uint64_t size)
      : volume_(volume), runs_(std::move(runs)), size_(size) {}
  uint64_t size() const override { return size_; }
  FilePiece next(uint64_t remaining) override;

 private:
  SectorSource& volume_;
  std::vector<SectorRun> runs_;
  uint64_t size_;
  size_t run_ = 0;      // the run the next sector lies in
  uint64_t inRun_ = 0;  // sectors of that run already given
  // Volume sectors read ahead (as FilePieceBuffers keeps them for an open file).
  std::vector<uint8_t> ahead_;
  uint64_t aheadFirst_ = 0;
  uint64_t aheadCount_ = 0;
  bool aheadFailed_ = false;  // the sector after them could not be read
};

}  // namespace kv
