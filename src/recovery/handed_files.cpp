#include "recovery/handed_files.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/new_file_writer.h"
#include "recovery/copy_steps.h"

namespace kv {

using namespace copy_steps;

namespace {

// NewFileWriter::shared() has been asked for: the writer threads exist for the rest of the
// process, and every command collects from them.
bool writerStarted = false;

// A handed-over file's flag: it was unerased (for beginFile when it is written here after all).
constexpr uint32_t kHandedDeleted = 1;

// True when a file of `size` bytes may go to the writer threads: a small file of a folder copy
// whose name cannot meet an existing entry in long-name mode (the folder is the command's own).
bool mayHandOver(const CopyCommand& command, uint64_t size) {
  if (!command.handOver || !command.folderMode || command.handStopped || size > kGatherBytes)
    return false;
  const bool fresh = command.levels.empty() ? command.chosenFresh : command.levels.back().fresh;
  if (command.longNames() && !fresh) return false;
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

// Reads the file of `source` whole into file.data, holes as holes, with the progress and Esc
// polls of a file written piece by piece. What was read before a stop or an error stays in
// file.data.
Gathered gatherFile(CopySource& source, NewFile& file, CopyReporter& reporter,
                    uint64_t& unreadable) {
  const uint64_t size = source.size();
  file.data.reserve(static_cast<size_t>(size));
  uint64_t remaining = size;
  while (remaining > 0) {
    if (reporter.escapePressed()) return Gathered::stopped;
    const FilePiece piece = source.next(remaining);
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

// A handed-over file that the full destination refused, after the one that said so: nothing of
// it stays, and it counts among the files not tried rather than those taken on.
void dropRefusedHanded(CopyCommand& command) {
  command.seen -= command.seen > 0 ? 1 : 0;
  command.notTried += 1;
}

// Writes here, through the DOS services, a gathered file that the writer threads could not make
// because its name exists by now: the usual question decides, as for any existing file.
uint16_t writeHeldFile(CopyCommand& command, NewFile& file, CopyReporter& reporter) {
  const DynString path(file.path);
  const uint64_t size = file.data.size();
  uint16_t result = 1;
  const Claim claim = claimDestination(command, path, size, reporter, result);
  if (claim == Claim::done) return result;
  reporter.beginFile(path, (file.flags & kHandedDeleted) != 0);
  ReporterScope fileScope(reporter, &CopyReporter::endFile);
  const uint16_t handle = claim == Claim::blocked ? 0 : dosCreatePart(path);
  if (handle == 0) return reportCopyError(command, reporter, kErrorWriting);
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
  const bool placed =
      step == StepResult::ok && placeFile(command, handle, path, size, claim, reporter, result);
  clearFileBeingWritten();
  dosClose(handle);
  if (step != StepResult::ok) return dropUnwritten(command, step, reporter);
  if (placed && file.counts) command.restored += 1;
  return result;
}

// Takes what the writer threads finished (all of it, waiting, with `wait`): files made whole
// are restored; the others are dealt with in the order they were handed over. 0 when the
// command is to stop; once it is, later failures ask nothing more.
uint16_t collectHanded(CopyCommand& command, CopyReporter& reporter, bool wait) {
  if (!writerStarted) return command.handStopped ? 0 : 1;
  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  NewFileWriter::shared().collect(written, others, wait);
  command.restored += written;
  if (wait) command.handedNames.clear();
  for (NewFileOutcome& outcome : others) {
    if (command.handStopped) break;
    uint16_t go = 1;
    switch (outcome.result) {
      case NewFileResult::written:
        break;
      case NewFileResult::exists:
        if (command.destinationFull)
          dropRefusedHanded(command);
        else
          go = writeHeldFile(command, outcome.file, reporter);
        break;
      case NewFileResult::full:
        if (command.destinationFull) dropRefusedHanded(command);
        noteDestinationFull(command, reporter);
        break;
      case NewFileResult::failed:
        go = reportCopyError(command, reporter, kErrorWriting);
        break;
    }
    if (go == 0) command.handStopped = true;
  }
  return command.handStopped ? 0 : 1;
}

}  // namespace

uint16_t awaitHandedName(CopyCommand& command, const DynString& path, CopyReporter& reporter) {
  if (command.handedNames.empty() || command.handedNames.count(foldedPath(path)) == 0) return 1;
  return collectHanded(command, reporter, true);
}

bool handOver(CopyCommand& command, CopySource& source, const DynString& path,
              CopyReporter& reporter, uint16_t& result) {
  if (!mayHandOver(command, source.size())) return false;
  std::string key;
  if (!command.longNames()) key = foldedPath(path);
  NewFile file;
  // A name that exists, a disk being examined, a folder that cannot be reached: the usual way
  // asks and tells.
  if (!int21::prepareNew(path.view(), file.target).ok()) return false;
  file.path = path.str();
  file.flags = command.itemDeleted ? kHandedDeleted : 0;
  reporter.beginFile(path, command.itemDeleted);
  ReporterScope fileScope(reporter, &CopyReporter::endFile);
  uint64_t unreadable = 0;
  const Gathered gathered = gatherFile(source, file, reporter, unreadable);
  file.counts = gathered == Gathered::whole && unreadable == 0;
  if (gathered == Gathered::whole && command.itemHasTime)
    file.hasTime =
        hostTimeOf(command.itemModified, command.itemDate, command.itemTime, file.modified);
  NewFileWriter::shared().submit(std::move(file));
  if (!key.empty()) command.handedNames.insert(std::move(key));
  switch (gathered) {
    case Gathered::whole:
      if (unreadable > 0) noteUnreadSectors(command, path, unreadable, reporter);
      result = 1;
      break;
    case Gathered::stopped:
      noteIncomplete(command, path);
      result = 0;
      return true;
    case Gathered::readError:
      result = reportCopyError(command, reporter, kErrorReading, noteIncomplete(command, path));
      break;
    case Gathered::decompressError:
      result =
          reportCopyError(command, reporter, kErrorDecompressing, noteIncomplete(command, path));
      break;
  }
  if (result != 0) result = collectHanded(command, reporter, false);
  return true;
}

uint16_t finishHandedFiles(CopyCommand& command, CopyReporter& reporter) {
  const uint16_t go = collectHanded(command, reporter, true);
  for (const CopyCommand::FolderTime& folder : command.folderTimes)
    setItemTime(0, &folder.path, folder.modified, folder.date, folder.time);
  command.folderTimes.clear();
  return go;
}

HandedFilesScope::~HandedFilesScope() {
  if (!writerStarted) return;
  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  NewFileWriter::shared().collect(written, others, true);
  command_.handedNames.clear();
}

}  // namespace kv
