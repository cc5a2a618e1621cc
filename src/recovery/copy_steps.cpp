#include "recovery/copy_steps.h"

#include <algorithm>

#include "base/conversions.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"

namespace kv::copy_steps {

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

uint16_t reportCopyError(const CopyCommand& command, CopyReporter& reporter, const char* message,
                         const DynString& detail) {
  if (command.folderMode) return reporter.askContinueAfterError(message) ? 1 : 0;
  DynString text(message);
  if (!detail.empty()) text.append(' ').append(detail);
  reporter.tellError(text);
  return 1;
}

namespace {

// The last component of a path of the engine.
DynString lastComponent(const DynString& path) {
  size_t slash = path.view().rfind('\\');
  return slash == std::string_view::npos ? path : DynString(path.view().substr(slash + 1));
}

}  // namespace

DynString noteIncomplete(CopyCommand& command, const DynString& path) {
  command.incomplete += 1;
  command.lastIncomplete = lastComponent(path);
  return DynString(command.lastIncomplete).append(" is incomplete.");
}

void noteUnreadSectors(CopyCommand& command, const DynString& path, uint64_t sectors,
                       CopyReporter& reporter) {
  command.zeroFilled += 1;
  command.lastZeroFilled = DynString(unreadSectorsNote(lastComponent(path).str(), sectors));
  reporter.unreadSectors(command, path, sectors);
}

GatheredWriter::GatheredWriter(uint16_t handle) : handle_(handle) {
  // One buffer serves every file of the process: its room is kept, never cleared.
  buffer().clear();
  buffer().reserve(kGatherBytes);
}

StepResult GatheredWriter::add(const uint8_t* data, uint32_t count) {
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

StepResult GatheredWriter::flush() {
  std::vector<uint8_t>& pending = buffer();
  if (pending.empty()) return StepResult::ok;
  WriteOutcome outcome = dosWriteBlock(handle_, pending.data(), pending.size());
  pending.clear();
  if (outcome == WriteOutcome::full) return StepResult::destinationFull;
  return outcome == WriteOutcome::written ? StepResult::ok : StepResult::writeError;
}

StepResult GatheredWriter::skip(uint64_t count) {
  if (StepResult step = flush(); step != StepResult::ok) return step;
  position_ += count;
  endsInHole_ = true;
  return dosSeekLarge(handle_, position_) ? StepResult::ok : StepResult::writeError;
}

StepResult GatheredWriter::finish() {
  if (StepResult step = flush(); step != StepResult::ok) return step;
  if (endsInHole_ && !dosEndFileHere(handle_)) return StepResult::writeError;
  endsInHole_ = false;
  return StepResult::ok;
}

std::vector<uint8_t>& GatheredWriter::buffer() {
  static std::vector<uint8_t> pending;
  return pending;
}

Claim claimDestination(CopyCommand& command, const DynString& path, uint64_t size,
                       CopyReporter& reporter, uint16_t& result) {
  const EntryInfo entry = dosEntryAt(path);
  switch (entry.kind) {
    case EntryInfo::none:
      return Claim::make;
    case EntryInfo::examined:
      reporter.aboutPath(path);
      result = reportCopyError(command, reporter, kExaminedDiskMessage);
      return Claim::done;
    case EntryInfo::other:
      return Claim::blocked;
    case EntryInfo::file:
      break;
  }
  if (command.replacePolicy == replaceAll ||
      (command.replacePolicy == replaceSkip && entry.size != size) ||
      (command.replacePolicy == replaceAsk && reporter.askReplaceFile(path)))
    return Claim::replace;
  command.skipped += 1;
  result = 1;
  return Claim::done;
}

bool placeFile(CopyCommand& command, uint16_t handle, const DynString& path, uint64_t size,
               Claim claim, CopyReporter& reporter, uint16_t& result) {
  PlaceOutcome placed = dosPlacePart(handle, claim == Claim::replace);
  if (placed == PlaceOutcome::exists) {
    claim = claimDestination(command, path, size, reporter, result);
    if (claim == Claim::done) return false;
    if (claim == Claim::replace) placed = dosPlacePart(handle, true);
  }
  if (placed == PlaceOutcome::placed) return true;
  result = reportCopyError(command, reporter, kErrorWriting);
  return false;
}

void noteDestinationFull(CopyCommand& command, CopyReporter& reporter) {
  if (!command.destinationFull) reporter.tellError(kDestinationFullMessage);
  command.destinationFull = command.folderMode;
}

uint16_t dropUnwritten(CopyCommand& command, StepResult step, CopyReporter& reporter) {
  if (step != StepResult::destinationFull) return reportCopyError(command, reporter, kErrorWriting);
  noteDestinationFull(command, reporter);
  return 1;
}

}  // namespace kv::copy_steps
