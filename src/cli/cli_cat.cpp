// korvedan cat: one file's bytes to standard output, read as the copy engine reads them:
// sector by sector through the reader's map, a compressed NTFS unit at a time through the
// engine's unit decoder.
#include <cstdio>
#include <span>
#include <vector>

#include "base/constants.h"
#include "cli/cli_commands.h"
#include "cli/cli_session.h"
#include "cli/cli_volume.h"
#include "cli/volume_tree.h"
#include "disk/physical_drive.h"
#include "recovery/copy_engine.h"

namespace kv {

namespace {

enum class CatResult { ok, readError, decompressError, writeError };

CatResult writeOut(const uint8_t* data, size_t count) {
  return std::fwrite(data, 1, count, stdout) == count ? CatResult::ok : CatResult::writeError;
}

// Writes `count` zero bytes (a hole of the file).
CatResult writeZeros(uint64_t count) {
  static const std::vector<uint8_t> zeros(65536, 0);
  while (count > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, zeros.size()));
    if (CatResult r = writeOut(zeros.data(), piece); r != CatResult::ok) return r;
    count -= piece;
  }
  return CatResult::ok;
}

// Writes the open file of fs, `size` bytes; `written` counts what went out.
CatResult streamOpenFile(FileSystem& fs, uint64_t size, bool compressed, uint64_t& written) {
  FilePieceBuffers buffers;
  uint64_t remaining = size;
  uint64_t index = 0;
  while (remaining > 0) {
    const FilePiece piece = readFilePiece(fs, compressed, index, remaining, buffers);
    if (piece.failure == FilePiece::readError) return CatResult::readError;
    if (piece.failure == FilePiece::decompressError) return CatResult::decompressError;
    const CatResult r = piece.data == nullptr ? writeZeros(piece.length)
                                              : writeOut(piece.data, piece.length);
    if (r != CatResult::ok) return r;
    written += piece.length;
    remaining -= piece.length;
  }
  return std::fflush(stdout) == 0 ? CatResult::ok : CatResult::writeError;
}

}  // namespace

int runCatCommand(const CliArgs& args) {
  const size_t want = args.ref ? 1 : 2;
  if (args.positional.size() != want) {
    cliError(args.ref ? "cat --ref N takes DRIVE and no PATH (see korvedan cat --help)"
                      : "cat needs DRIVE and PATH, or DRIVE and --ref N (see korvedan cat --help)");
    return kCliUsage;
  }
  // No numbering walk first, even for --ref: findFileByRef walks the volume in the order of
  // that walk, so an exFAT item gets the same number there before it is compared.
  OpenVolume volume;
  if (int status = openVolumeArg(args.positional[0], volume, false); status != kCliOk)
    return status;
  FileSystem& fs = *volume.fs;
  std::optional<TreeItem> item;
  std::string error;
  if (args.ref) {
    // One entry: what cat PATH of that entry would write or refuse.
    item = findFileByRef(fs, *args.ref);
    if (!item) error = "no file with reference " + std::to_string(*args.ref);
  } else {
    item = findItem(fs, args.positional[1], error);
    if (!item && error.empty()) error = "/ is the root folder, not a file";
  }
  if (item && item->isFolder()) error = "/" + item->path + " is a folder, not a file";
  if (!error.empty()) {
    cliError(error);
    return kCliUsage;
  }
  const uint64_t size = item->item.size;
  if (size == 0) return kCliOk;
  if (fs.openFile(item->item.ref, size, item->deleted() ? 1 : 0, {}) == 0) {
    fs.closeFile();
    const std::string reason = fs.openFailureReason();
    if (!reason.empty())
      cliError("/" + item->path + ": cannot be brought back: " + reason);
    else
      cliError("/" + item->path + ": file has been overwritten or damaged; recovering is not possible");
    return kCliPartial;
  }
  const bool mayBeOverwritten = fs.openFileMayBeOverwritten();
  uint64_t written = 0;
  CatResult result = streamOpenFile(fs, size, item->compressed(), written);
  fs.closeFile();
  switch (result) {
    case CatResult::ok:
      if (!mayBeOverwritten) return kCliOk;
      cliError("/" + item->path + ": may be overwritten (another deleted file starts in its "
                                  "first cluster); its bytes are written");
      break;
    case CatResult::readError:
      cliError("/" + item->path + ": error reading file after " + std::to_string(written) +
               " bytes of " + std::to_string(size));
      break;
    case CatResult::decompressError:
      cliError("/" + item->path + ": error decompressing file after " + std::to_string(written) +
               " bytes of " + std::to_string(size));
      break;
    case CatResult::writeError:
      cliError("error writing to standard output");
      break;
  }
  return kCliPartial;
}

}  // namespace kv
