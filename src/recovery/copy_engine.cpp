#include "recovery/copy_engine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/constants.h"
#include "base/conversions.h"
#include "base/cp437.h"
#include "fs/lznt1.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/new_file_writer.h"
#include "recovery/safe_name.h"

namespace kv {

CopyEngineState copyEngine;
UnitDecoder unitDecoder = decompressUnit;

namespace {

NameMode nameMode = NameMode::longNames;
bool handOverFiles = true;
bool writerStarted = false;  // NewFileWriter::shared() has been asked for

bool longNames() { return nameMode == NameMode::longNames; }

// An item's modification time as a host time: the volume's full-precision time when it has
// one, else its DOS date and time. False when neither is valid.
bool hostTimeOf(uint64_t modified, uint16_t date, uint16_t time, timespec& out) {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  if (modified != 0 && ntfsTimeToUnix(modified, seconds, nanoseconds)) {
    out.tv_sec = static_cast<time_t>(seconds);
    out.tv_nsec = static_cast<long>(nanoseconds);
    return true;
  }
  return dosTimeToHost(date, time, out);
}

// Gives an open file, or the folder at `path`, the modification time of an item.
void setItemTime(uint16_t handle, const DynString* path, uint64_t modified, uint16_t date,
                 uint16_t time) {
  timespec when{};
  if (!hostTimeOf(modified, date, time, when)) return;
  const auto nanoseconds = static_cast<uint32_t>(when.tv_nsec);
  if (path == nullptr)
    setHostFileTime(handle, when.tv_sec, nanoseconds);
  else
    setHostPathTime(path->view(), when.tv_sec, nanoseconds);
}

// A file's data is gathered in memory and written in blocks of this size (the whole file when it
// is smaller): one host write for nearly every file, instead of one per sector.
constexpr size_t kGatherBytes = 1048576;

constexpr char kErrorReading[] = "Error reading file.";
constexpr char kErrorWriting[] = "Error writing file.";
constexpr char kErrorDecompressing[] = "Error decompressing file.";
constexpr char kErrorCreatingFolder[] = "Error creating folder.";

// An error inside copyFile. In folder mode the user decides whether the command goes on; a
// single file's message may say more (`detail`), a folder copy's summary says it at the end.
uint16_t reportCopyError(CopyReporter& reporter, const char* message,
                         const DynString& detail = DynString()) {
  if (copyEngine.folderMode) return reporter.askContinueAfterError(message) ? 1 : 0;
  DynString text(message);
  if (!detail.empty()) text.append(' ').append(detail);
  reporter.tellError(text);
  return 1;
}

// Ends what a reporter began when the scope that began it is left, on every path out.
class ReporterScope {
 public:
  ReporterScope(CopyReporter& reporter, void (CopyReporter::*end)())
      : reporter_(reporter), end_(end) {}
  ~ReporterScope() { (reporter_.*end_)(); }
  ReporterScope(const ReporterScope&) = delete;
  ReporterScope& operator=(const ReporterScope&) = delete;

 private:
  CopyReporter& reporter_;
  void (CopyReporter::*end_)();
};

// A partial copy stays on the destination under its name (what could be read has value): it
// is counted, and its name is kept for the message that says it is incomplete.
// The last component of a path of the engine.
DynString lastComponent(const DynString& path) {
  size_t slash = path.view().rfind('\\');
  return slash == std::string_view::npos ? path : DynString(path.view().substr(slash + 1));
}

DynString noteIncomplete(const DynString& path) {
  copyEngine.incomplete += 1;
  copyEngine.lastIncomplete = lastComponent(path);
  return DynString(copyEngine.lastIncomplete).append(" is incomplete.");
}

// A file written whole whose unreadable sectors are zeros: damaged, not restored, and named.
void noteUnreadSectors(const DynString& path, uint64_t sectors, CopyReporter& reporter) {
  copyEngine.zeroFilled += 1;
  copyEngine.lastZeroFilled = DynString(unreadSectorsNote(lastComponent(path).str(), sectors));
  reporter.unreadSectors(path, sectors);
}

enum class StepResult { ok, readError, decompressError, writeError, destinationFull };

// The data of the file being written, gathered and written a block at a time. What has been
// gathered is always written before the file is closed, so that a stop or an error keeps every
// byte read before it, and a write failure is reported as it would be had each piece been
// written at once (before the stop or the read error that follows it).
class GatheredWriter {
 public:
  explicit GatheredWriter(uint16_t handle) : handle_(handle) {
    // One buffer serves every file of the process: its room is kept, never cleared.
    buffer().clear();
    buffer().reserve(kGatherBytes);
  }
  StepResult add(const uint8_t* data, uint32_t count) {
    std::vector<uint8_t>& pending = buffer();
    position_ += count;
    endsInHole_ = false;
    while (count > 0) {
      size_t piece = std::min<size_t>(count, kGatherBytes - pending.size());
      pending.insert(pending.end(), data, data + piece);
      data += piece;
      count -= static_cast<uint32_t>(piece);
      if (pending.size() == kGatherBytes) {
        StepResult step = flush();
        if (step != StepResult::ok) return step;
      }
    }
    return StepResult::ok;
  }
  StepResult flush() {
    std::vector<uint8_t>& pending = buffer();
    if (pending.empty()) return StepResult::ok;
    WriteOutcome outcome = dosWriteBlock(handle_, pending.data(), pending.size());
    pending.clear();
    if (outcome == WriteOutcome::full) return StepResult::destinationFull;
    return outcome == WriteOutcome::written ? StepResult::ok : StepResult::writeError;
  }
  // Leaves `count` bytes of zeros as a hole: what is gathered goes out first, then the position
  // moves past the hole. The file is made to end after a hole at its end by finish().
  StepResult skip(uint64_t count) {
    if (StepResult step = flush(); step != StepResult::ok) return step;
    position_ += count;
    endsInHole_ = true;
    return dosSeekLarge(handle_, position_) ? StepResult::ok : StepResult::writeError;
  }
  // Writes what is gathered; a file whose last bytes were a hole is given its whole size.
  StepResult finish() {
    if (StepResult step = flush(); step != StepResult::ok) return step;
    if (endsInHole_ && !dosEndFileHere(handle_)) return StepResult::writeError;
    endsInHole_ = false;
    return StepResult::ok;
  }

 private:
  static std::vector<uint8_t>& buffer() {
    static std::vector<uint8_t> pending;
    return pending;
  }
  uint16_t handle_;
  uint64_t position_ = 0;    // bytes of the file written or left as holes
  bool endsInHole_ = false;  // the last bytes are a hole not yet part of the file
};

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

// A piece's failure as a step of the copy.
StepResult stepOf(FilePiece::Failure failure) {
  switch (failure) {
    case FilePiece::readError:
      return StepResult::readError;
    case FilePiece::decompressError:
      return StepResult::decompressError;
    case FilePiece::none:
      break;
  }
  return StepResult::ok;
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

// What to do about the destination file of path before anything is read for it.
enum class Claim : uint8_t {
  make,     // nothing of that name: the file is made where none is
  replace,  // an existing file goes once the new one is whole
  blocked,  // something there that is never replaced (a folder, a link): an error once begun
  done,     // nothing is written: the file is left alone (counted skipped) or refused
};

// Decides about path for a file of `size` bytes. An existing file is replaced under the replace
// policy, asked about under the ask policy and otherwise kept and counted skipped, unless its
// size differs from its source's: such a file is one cut short (a copy stopped by Esc or a read
// error, or one written by a program killed before it wrote whole files under a temporary name),
// and the command is there to give the whole file, so it is replaced as though asked to. A disk
// being examined is refused (`result` then says whether to go on).
Claim claimDestination(const DynString& path, uint64_t size, CopyReporter& reporter,
                       uint16_t& result) {
  const EntryInfo entry = dosEntryAt(path);
  switch (entry.kind) {
    case EntryInfo::none:
      return Claim::make;
    case EntryInfo::examined:
      reporter.aboutPath(path);
      result = reportCopyError(reporter, kExaminedDiskMessage);
      return Claim::done;
    case EntryInfo::other:
      return Claim::blocked;
    case EntryInfo::file:
      break;
  }
  if (copyEngine.replacePolicy == replaceAll ||
      (copyEngine.replacePolicy == replaceSkip && entry.size != size) ||
      (copyEngine.replacePolicy == replaceAsk && reporter.askReplaceFile(path)))
    return Claim::replace;
  copyEngine.skipped += 1;
  result = 1;
  return Claim::done;
}

// Gives the file of `handle` (whole, or kept incomplete) its name `path`. A file of that name
// that appeared while it was written is decided about as any existing file. False when it did not
// take the name: it is then removed when closed, and `result` says whether to go on (an error
// was reported, or the file left alone was counted skipped).
bool placeFile(uint16_t handle, const DynString& path, uint64_t size, Claim claim,
               CopyReporter& reporter, uint16_t& result) {
  PlaceOutcome placed = dosPlacePart(handle, claim == Claim::replace);
  if (placed == PlaceOutcome::exists) {
    claim = claimDestination(path, size, reporter, result);
    if (claim == Claim::done) return false;
    if (claim == Claim::replace) placed = dosPlacePart(handle, true);
  }
  if (placed == PlaceOutcome::placed) return true;
  result = reportCopyError(reporter, kErrorWriting);
  return false;
}

// A handed-over file's flag: it was unerased (for beginFile when it is written here after all).
constexpr uint32_t kHandedDeleted = 1;

// True when a file of `size` bytes may go to the writer threads: a small file of a folder copy
// whose name cannot meet an existing entry in long-name mode (the folder is the command's own).
bool mayHandOver(uint64_t size) {
  if (!handOverFiles || !copyEngine.folderMode || copyEngine.handStopped || size > kGatherBytes)
    return false;
  const bool fresh =
      copyEngine.levels.empty() ? copyEngine.chosenFresh : copyEngine.levels.back().fresh;
  if (longNames() && !fresh) return false;
  writerStarted = true;
  return NewFileWriter::shared().threads() > 0;
}

// A DOS path as the lookup compares names: ASCII letters in upper case.
std::string foldedPath(const DynString& path) {
  std::string folded = path.str();
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

enum class Gathered : uint8_t { whole, stopped, readError, decompressError };

// Reads the open file whole into file.data, sparse runs of kMinHoleSectors and more as holes,
// with the progress and Esc polls of a file written piece by piece. What was read before a stop
// or an error stays in file.data.
Gathered gatherFile(FileSystem& fs, uint64_t size, NewFile& file, CopyReporter& reporter,
                    uint64_t& unreadable) {
  file.data.reserve(static_cast<size_t>(size));
  uint64_t remaining = size;
  uint64_t index = 0;
  FilePieceBuffers buffers;
  while (remaining > 0) {
    if (reporter.escapePressed()) return Gathered::stopped;
    const FilePiece piece =
        readFilePiece(fs, copyEngine.itemCompressed, index, remaining, buffers, true);
    unreadable += piece.unreadable;
    if (piece.failure == FilePiece::readError) return Gathered::readError;
    if (piece.failure == FilePiece::decompressError) return Gathered::decompressError;
    if (piece.data == nullptr) {
      file.holes.emplace_back(file.data.size(), piece.length);
      file.data.resize(file.data.size() + static_cast<size_t>(piece.length));
    } else {
      file.data.insert(file.data.end(), piece.data, piece.data + piece.length);
    }
    remaining -= piece.length;
    reporter.progress(size - remaining, size);
  }
  return Gathered::whole;
}

// The destination is full: said once; a folder command writes nothing more.
void noteDestinationFull(CopyReporter& reporter) {
  if (!copyEngine.destinationFull) reporter.tellError(kDestinationFullMessage);
  copyEngine.destinationFull = copyEngine.folderMode;
}

// A handed-over file that the full destination refused, after the one that said so: nothing of
// it stays, and it counts among the files not tried rather than those taken on.
void dropRefusedHanded() {
  copyEngine.seen -= copyEngine.seen > 0 ? 1 : 0;
  copyEngine.notTried += 1;
}

// A file the destination could not take whole: closed under its temporary name, it is gone
// (a truncated copy under the file's own name would pass for a restored one, and removing it
// gives its room back to the rest). When the destination is full every later file would fail
// the same way: one message, and a folder copy writes nothing more, its walk going on only to
// count the files not tried.
uint16_t dropUnwritten(StepResult step, CopyReporter& reporter) {
  if (step != StepResult::destinationFull) return reportCopyError(reporter, kErrorWriting);
  noteDestinationFull(reporter);
  return 1;
}

// Writes here, through the DOS services, a gathered file that the writer threads could not make
// because its name exists by now: the usual question decides, as for any existing file.
uint16_t writeHeldFile(NewFile& file, CopyReporter& reporter) {
  const DynString path(file.path);
  const uint64_t size = file.data.size();
  uint16_t result = 1;
  const Claim claim = claimDestination(path, size, reporter, result);
  if (claim == Claim::done) return result;
  reporter.beginFile(path, (file.flags & kHandedDeleted) != 0);
  ReporterScope fileScope(reporter, &CopyReporter::endFile);
  const uint16_t handle = claim == Claim::blocked ? 0 : dosCreatePart(path);
  if (handle == 0) return reportCopyError(reporter, kErrorWriting);
  GatheredWriter out(handle);
  StepResult step = StepResult::ok;
  uint64_t at = 0;
  const uint8_t* data = file.data.data();
  for (const auto& [offset, length] : file.holes) {
    if (step == StepResult::ok) step = out.add(data + at, static_cast<uint32_t>(offset - at));
    if (step == StepResult::ok) step = out.skip(length);
    at = offset + length;
  }
  if (step == StepResult::ok) step = out.add(data + at, static_cast<uint32_t>(size - at));
  if (step == StepResult::ok) step = out.finish();
  reporter.progress(size, size);
  if (step == StepResult::ok && file.hasTime)
    setHostFileTime(handle, file.modified.tv_sec, static_cast<uint32_t>(file.modified.tv_nsec));
  const bool placed = step == StepResult::ok && placeFile(handle, path, size, claim, reporter, result);
  clearFileBeingWritten();
  dosClose(handle);
  if (step != StepResult::ok) return dropUnwritten(step, reporter);
  if (placed && file.counts) copyEngine.restored += 1;
  return result;
}

// Takes what the writer threads finished (all of it, waiting, with `wait`): files made whole
// are restored; the others are dealt with in the order they were handed over. 0 when the
// command is to stop; once it is, later failures ask nothing more.
uint16_t collectHanded(CopyReporter& reporter, bool wait) {
  if (!writerStarted) return copyEngine.handStopped ? 0 : 1;
  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  NewFileWriter::shared().collect(written, others, wait);
  copyEngine.restored += written;
  if (wait) copyEngine.handedNames.clear();
  for (NewFileOutcome& outcome : others) {
    if (copyEngine.handStopped) break;
    uint16_t go = 1;
    switch (outcome.result) {
      case NewFileResult::written:
        break;
      case NewFileResult::exists:
        if (copyEngine.destinationFull)
          dropRefusedHanded();
        else
          go = writeHeldFile(outcome.file, reporter);
        break;
      case NewFileResult::full:
        if (copyEngine.destinationFull) dropRefusedHanded();
        noteDestinationFull(reporter);
        break;
      case NewFileResult::failed:
        go = reportCopyError(reporter, kErrorWriting);
        break;
    }
    if (go == 0) copyEngine.handStopped = true;
  }
  return copyEngine.handStopped ? 0 : 1;
}

// DOS mode: when an earlier file of the command handed over `path` and the threads may not have
// made it yet, they make it now, so that the walk meets it as the entry it would be had the walk
// written it (the replace question for a file, "Error creating folder." for a folder). 0 when the
// command is to stop.
uint16_t awaitHandedName(const DynString& path, CopyReporter& reporter) {
  if (copyEngine.handedNames.empty() || copyEngine.handedNames.count(foldedPath(path)) == 0)
    return 1;
  return collectHanded(reporter, true);
}

// Gathers a small file of a folder copy whole and hands it to the writer threads; false when
// the file is not one for them, and it is written here as every other. A file cut short by Esc
// or an error is handed over with what was read, noted as incomplete as it would be here.
bool handOver(FileSystem& fs, uint64_t size, const DynString& path, CopyReporter& reporter,
              uint16_t& result) {
  if (!mayHandOver(size)) return false;
  std::string key;
  if (!longNames()) key = foldedPath(path);
  NewFile file;
  // A name that exists, a disk being examined, a folder that cannot be reached: the usual way
  // asks and tells.
  if (!int21::prepareNew(path.view(), file.target).ok()) return false;
  file.path = path.str();
  file.flags = copyEngine.itemDeleted ? kHandedDeleted : 0;
  reporter.beginFile(path, copyEngine.itemDeleted);
  ReporterScope fileScope(reporter, &CopyReporter::endFile);
  uint64_t unreadable = 0;
  const Gathered gathered = gatherFile(fs, size, file, reporter, unreadable);
  file.counts = gathered == Gathered::whole && unreadable == 0;
  if (gathered == Gathered::whole && copyEngine.itemHasTime)
    file.hasTime = hostTimeOf(copyEngine.itemModified, copyEngine.itemDate, copyEngine.itemTime,
                              file.modified);
  NewFileWriter::shared().submit(std::move(file));
  if (!key.empty()) copyEngine.handedNames.insert(std::move(key));
  switch (gathered) {
    case Gathered::whole:
      if (unreadable > 0) noteUnreadSectors(path, unreadable, reporter);
      result = 1;
      break;
    case Gathered::stopped:
      noteIncomplete(path);
      result = 0;
      return true;
    case Gathered::readError:
      result = reportCopyError(reporter, kErrorReading, noteIncomplete(path));
      break;
    case Gathered::decompressError:
      result = reportCopyError(reporter, kErrorDecompressing, noteIncomplete(path));
      break;
  }
  if (result != 0) result = collectHanded(reporter, false);
  return true;
}
}  // namespace

void resetCopyEngine() { copyEngine = CopyEngineState{}; }

void setCopyItem(const FolderItem& item) {
  copyEngine.itemDeleted = (item.attributes & kAttrDeleted) != 0;
  copyEngine.itemCompressed = (item.attributes & kAttrCompressed) != 0;
  copyEngine.itemHasTime = true;
  copyEngine.itemDate = item.date;
  copyEngine.itemTime = item.time;
  copyEngine.itemModified = item.modified;
}

namespace {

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
  static const std::array<uint8_t, kSectorSize> kZeroSector{};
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

void setHandOverFiles(bool on) { handOverFiles = on; }

void walkBackToChosenFolder(const DynString& folder) {
  copyEngine.destination = folder;
  copyEngine.levels.clear();
  if (copyEngine.folderNames.size() > 1) copyEngine.folderNames.resize(1);
  copyEngine.walkEnded = false;
  copyEngine.skipping = false;
  copyEngine.skipLevel = 0;
}

HandedFilesScope::~HandedFilesScope() {
  if (!writerStarted) return;
  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  NewFileWriter::shared().collect(written, others, true);
  copyEngine.handedNames.clear();
}

uint16_t finishHandedFiles(CopyReporter& reporter) {
  const uint16_t go = collectHanded(reporter, true);
  for (const CopyEngineState::FolderTime& folder : copyEngine.folderTimes)
    setItemTime(0, &folder.path, folder.modified, folder.date, folder.time);
  copyEngine.folderTimes.clear();
  return go;
}

void setCopyNameMode(NameMode mode) { nameMode = mode; }
NameMode copyNameMode() { return nameMode; }

DynString displayedPath(const DynString& path) {
  return longNames() ? DynString(utf8ToCp437(path.str())) : path;
}

bool isDamageMessage(const DynString& message) {
  return message.view().rfind(kErrorReading, 0) == 0 ||
         message.view().rfind(kErrorDecompressing, 0) == 0 ||
         message.view() == kMayBeOverwrittenMessage;
}

DynString copySummary(uint32_t restored, uint32_t seen, uint32_t incomplete,
                      const DynString& lastIncomplete, uint32_t skipped) {
  DynString summary;
  if (skipped == 0 || restored != 0 || skipped != seen) {
    summary.append("Copied/restored ")
        .append(DynString::fromNumber(restored, 0))
        .append(" of ")
        .append(DynString::fromNumber(seen, 0))
        .append(".");
  }
  if (skipped > 0) {
    if (!summary.empty()) summary.append(' ');
    summary.append("Skipped ")
        .append(DynString::fromNumber(skipped, 0))
        .append(skipped == 1 ? " existing file." : " existing files.");
  }
  if (incomplete == 1)
    summary.append(' ').append(lastIncomplete).append(" is incomplete.");
  else if (incomplete > 1)
    summary.append(' ').append(DynString::fromNumber(incomplete, 0)).append(" are incomplete.");
  return summary;
}

std::string unreadSectorsNote(const std::string& name, uint64_t sectors) {
  return name + ": " + std::to_string(sectors) +
         (sectors == 1 ? " sector could not be read and is zeros."
                       : " sectors could not be read and are zeros.");
}

std::vector<DynString> copyNotes(const CopyEngineState& state) {
  std::vector<DynString> notes;
  if (state.zeroFilled == 1)
    notes.push_back(state.lastZeroFilled);
  else if (state.zeroFilled > 1)
    notes.push_back(DynString::fromNumber(state.zeroFilled, 0)
                        .append(" files have unreadable sectors, written as zeros."));
  if (state.tooDeep > 0)
    notes.push_back(DynString::fromNumber(state.tooDeep, 0)
                        .append(state.tooDeep == 1 ? " folder is" : " folders are")
                        .append(" deeper than ")
                        .append(DynString::fromNumber(kMaxFolderDepth, 0))
                        .append(" folders; not entered."));
  if (state.destinationFull)
    notes.push_back(DynString("Destination full: ")
                        .append(DynString::fromNumber(state.notTried, 0))
                        .append(state.notTried == 1 ? " file was" : " files were")
                        .append(" not tried."));
  return notes;
}

uint16_t copyFile(FileSystem& fs, uint64_t size, const DynString& path, CopyReporter& reporter) {
  if (path.empty()) return 1;
  LongNamePaths pathNames(longNames());
  if (awaitHandedName(path, reporter) == 0) return 0;
  // A file that may hold another's data is written here, where the end of its copy can say so.
  const bool mayBeOverwritten = fs.openFileMayBeOverwritten();
  if (uint16_t result = 1; !mayBeOverwritten && handOver(fs, size, path, reporter, result))
    return result;
  uint16_t result = 1;
  const Claim claim = claimDestination(path, size, reporter, result);
  if (claim == Claim::done) return result;

  reporter.beginFile(path, copyEngine.itemDeleted);
  ReporterScope fileScope(reporter, &CopyReporter::endFile);

  // Written under a temporary name and renamed into place once its last byte and its time are
  // set: a program killed meanwhile leaves no file cut short under the file's name.
  const uint16_t handle = claim == Claim::blocked ? 0 : dosCreatePart(path);
  if (handle == 0) return reportCopyError(reporter, kErrorWriting);
  auto closeFile = [handle] {
    clearFileBeingWritten();
    dosClose(handle);
  };
  // A file cut short by Esc or a read error keeps what was read under its name, and is named as
  // incomplete; `result` is then what the placing left it (it may be refused or left alone).
  auto placeIncomplete = [&] {
    placeFile(handle, path, size, claim, reporter, result);
    closeFile();
  };

  // A step that failed: the file is closed and the failure reported.
  auto fail = [&](StepResult step) -> uint16_t {
    if (step != StepResult::readError && step != StepResult::decompressError) {
      closeFile();
      return dropUnwritten(step, reporter);
    }
    placeIncomplete();
    if (result == 0) return 0;
    if (step == StepResult::readError)
      return reportCopyError(reporter, kErrorReading, noteIncomplete(path));
    return reportCopyError(reporter, kErrorDecompressing, noteIncomplete(path));
  };

  GatheredWriter out(handle);
  uint64_t remaining = size;
  uint64_t index = 0;
  uint64_t unreadable = 0;  // sectors that could not be read, written as zeros
  FilePieceBuffers buffers;
  while (remaining > 0) {
    if (reporter.escapePressed()) {
      // The user stopped: what was read so far is written and stays, is not counted as
      // restored, and is named as incomplete. Failing to write it is what to report then.
      if (StepResult flushed = out.flush(); flushed != StepResult::ok) return fail(flushed);
      placeIncomplete();
      DynString incomplete = noteIncomplete(path);
      if (!copyEngine.folderMode) reporter.tell(incomplete);
      return 0;
    }
    const FilePiece piece =
        readFilePiece(fs, copyEngine.itemCompressed, index, remaining, buffers, true);
    unreadable += piece.unreadable;
    StepResult step = stepOf(piece.failure);
    if (step == StepResult::ok)
      step = piece.data == nullptr ? out.skip(piece.length)
                                   : out.add(piece.data, static_cast<uint32_t>(piece.length));
    if (step == StepResult::readError || step == StepResult::decompressError) {
      // What was read before the error is kept; a failure writing it comes first.
      if (StepResult flushed = out.flush(); flushed != StepResult::ok) step = flushed;
    }
    if (step != StepResult::ok) return fail(step);
    remaining -= piece.length;
    reporter.progress(size - remaining, size);
  }
  if (StepResult flushed = out.finish(); flushed != StepResult::ok) return fail(flushed);
  if (copyEngine.itemHasTime)
    setItemTime(handle, nullptr, copyEngine.itemModified, copyEngine.itemDate,
                copyEngine.itemTime);
  const bool placed = placeFile(handle, path, size, claim, reporter, result);
  closeFile();
  if (!placed) return result;
  // Every byte is written, but they may be another file's: not counted as restored.
  if (mayBeOverwritten) return reportCopyError(reporter, kMayBeOverwrittenMessage);
  if (unreadable > 0)
    noteUnreadSectors(path, unreadable, reporter);
  else
    copyEngine.restored += 1;
  return result;
}

void copyFolder(FileSystem& fs, uint16_t index, const DynString& path, CopyReporter& reporter) {
  if (path.empty()) return;
  LongNamePaths pathNames(longNames());
  HandedFilesScope handed;
  if (dosIsExaminedDisk(path)) {
    reporter.aboutPath(path);
    reporter.tellError(kExaminedDiskMessage);
    resetCopyEngine();
    return;
  }
  copyEngine.chosenFresh = false;
  // A folder another program made since the look is asked about as one that was there.
  const FolderMade made = dosFolderExists(path) ? FolderMade::existed : dosMakeOrFindFolder(path);
  if (made == FolderMade::existed) {
    FolderReplace answer = reporter.askReplaceFolder(path);
    if (answer == FolderReplace::cancel) {
      resetCopyEngine();
      return;
    }
    copyEngine.replacePolicy = answer == FolderReplace::replaceFiles ? replaceAll : replaceSkip;
  } else if (made == FolderMade::failed) {
    reporter.aboutPath(path);
    reporter.tellError(kErrorCreatingFolder);
    resetCopyEngine();
    return;
  } else {
    copyEngine.chosenFresh = true;
  }
  copyEngine.destination = path;
  copyEngine.levels.clear();
  copyEngine.walkEnded = false;
  copyEngine.folderMode = true;
  copyEngine.damagedAll = false;
  copyEngine.itemHasTime = false;
  copyEngine.restored = 0;
  copyEngine.seen = 0;
  copyEngine.incomplete = 0;
  copyEngine.folderNames.assign(1, FolderNames{});
  const FolderItem top = fs.folderListing().items[index];  // the walk may reuse the listing
  {
    reporter.beginScan();
    ReporterScope scanScope(reporter, &CopyReporter::endScan);
    fs.walkFolderTree(fs.folderListing().itemRef(index),
                      [&fs, &reporter](uint16_t isFolder, uint32_t ref, uint64_t size,
                                       uint16_t deleted, uint16_t compressed, DynString name) {
                        return recoverWalkCallback(fs, reporter, isFolder, ref, size, deleted,
                                                   compressed, std::move(name));
                      });
    finishHandedFiles(reporter);
  }
  // The chosen folder stands for the item copied: it gets that item's time, last, once
  // everything inside it is written.
  setItemTime(0, &path, top.modified, top.date, top.time);
  reporter.result(copyEngine.restored, copyEngine.seen, copyEngine.incomplete,
                  copyEngine.lastIncomplete);
  resetCopyEngine();
}

namespace {

// Asks what to do about a file whose data cannot be mapped. 0 ends the walk.
uint16_t askAboutDamagedFile(CopyReporter& reporter, const DynString& path) {
  if (copyEngine.damagedAll) return 1;
  switch (reporter.askDamagedFile(path)) {
    case DamagedChoice::continueWalk:
      return 1;
    case DamagedChoice::continueAll:
      copyEngine.damagedAll = true;
      return 1;
    case DamagedChoice::stop:
      break;
  }
  return 0;
}

// Enters a folder of the walk below the destination, creating it when it is missing; 0 when the
// command is to stop.
uint16_t enterFolder(CopyReporter& reporter, const DynString& name, const FolderItem& item) {
  DynString path = copyEngine.destination;
  if (awaitHandedName(path.append('\\').append(name), reporter) == 0) return 0;
  copyEngine.levels.push_back(
      {copyEngine.destination.length(), false, item.modified, item.date, item.time});
  copyEngine.folderNames.emplace_back();
  copyEngine.destination.append('\\').append(name);
  reporter.beginFolder(copyEngine.destination);
  ReporterScope folderScope(reporter, &CopyReporter::endFolder);
  if (copyEngine.destinationFull) {
    // Nothing more is made: what lies below is only counted.
    copyEngine.skipping = true;
    copyEngine.skipLevel = 0;
  } else if (dosIsExaminedDisk(copyEngine.destination)) {
    reporter.aboutPath(copyEngine.destination);
    reporter.tellError(kExaminedDiskMessage);
    copyEngine.skipping = true;
    copyEngine.skipLevel = 0;
  } else if (!dosFolderExists(copyEngine.destination)) {
    // A folder another program made since the look above is entered as one that was there.
    switch (dosMakeOrFindFolder(copyEngine.destination)) {
      case FolderMade::made:
        copyEngine.levels.back().fresh = true;  // it holds only what this command writes into it
        break;
      case FolderMade::existed:
        break;
      case FolderMade::failed:
        reporter.aboutPath(copyEngine.destination);
        reporter.tellError(kErrorCreatingFolder);
        copyEngine.skipping = true;
        copyEngine.skipLevel = 0;
        break;
    }
  }
  return 1;
}

// An end-of-folder notice: back up one level of the destination.
void leaveFolder() {
  if (copyEngine.skipping && copyEngine.skipLevel > 0) {
    copyEngine.skipLevel -= 1;
    return;
  }
  copyEngine.skipping = false;
  if (copyEngine.levels.empty()) {
    // The chosen folder's own notice: the walk is over.
    copyEngine.walkEnded = true;
    return;
  }
  // Every entry of the folder is handed over or written: its time is set once they are all
  // made (finishHandedFiles), and stays.
  const CopyEngineState::Level& level = copyEngine.levels.back();
  copyEngine.folderTimes.push_back({copyEngine.destination, level.modified, level.date, level.time});
  if (copyEngine.folderNames.size() > 1) copyEngine.folderNames.pop_back();
  copyEngine.destination.resize(level.length);
  copyEngine.levels.pop_back();
}

}  // namespace

uint16_t recoverWalkCallback(FileSystem& fs, CopyReporter& reporter, uint16_t isFolder,
                             uint32_t ref, uint64_t size, uint16_t deleted, uint16_t compressed,
                             DynString name) {
  // Nothing follows the chosen folder's own end-of-folder notice in a sound walk.
  if (copyEngine.walkEnded) return 0;
  if (isFolder != 0 && name.empty()) {
    leaveFolder();
    return 1;
  }
  if (name.charAt(0) == 0xE5) name = DynString("_").append(name.view().substr(1));
  const FolderItem& item = fs.walkItem();
  DynString safe;
  if (longNames()) {
    // The volume's own name, numbered when an earlier item of this copy took it in this folder.
    if (copyEngine.folderNames.empty()) copyEngine.folderNames.emplace_back();
    if (copyEngine.levels.empty() && !copyEngine.presetName.empty()) {
      safe = DynString(copyEngine.presetName);
      copyEngine.presetName.clear();
    } else {
      safe = DynString(copyEngine.folderNames.back().claim(safeLongName(item.unicodeName, name)));
    }
  } else {
    safe = safeDosName(name);
  }

  if (isFolder == 0) {
    if (copyEngine.destinationFull) {
      copyEngine.notTried += 1;
      return reporter.escapePressed() ? 0 : 1;
    }
    copyEngine.seen += 1;
    if (copyEngine.skipping) return 1;
    DynString path = copyEngine.destination;
    path.append('\\').append(safe);
    if (fs.openFile(ref, size, deleted, {}) == 0) {
      fs.closeFile();
      return askAboutDamagedFile(reporter, path);
    }
    copyEngine.itemDeleted = deleted != 0;
    copyEngine.itemCompressed = compressed != 0;
    // The walk's own item has the file's time (the callback's arguments do not).
    copyEngine.itemHasTime = true;
    copyEngine.itemDate = item.date;
    copyEngine.itemTime = item.time;
    copyEngine.itemModified = item.modified;
    uint16_t result = copyFile(fs, size, path, reporter);
    fs.closeFile();
    return result;
  }

  if (copyEngine.skipping) {
    copyEngine.skipLevel += 1;
    return 1;
  }
  const bool beyondDepth = fs.walkItemBeyondDepth();
  if (enterFolder(reporter, safe, item) == 0) return 0;
  if (beyondDepth) {
    // The walk reports the folder but goes no deeper: its copy stays empty, and the command
    // says so rather than leaving what lies below out unsaid.
    copyEngine.tooDeep += 1;
    reporter.folderTooDeep(copyEngine.destination);
  }
  return 1;
}

}  // namespace kv
