#include "recovery/copy_engine.h"

#include <functional>
#include <utility>

#include "base/cp437.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "recovery/copy_steps.h"
#include "recovery/safe_name.h"

namespace kv {

using namespace copy_steps;

namespace {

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

}  // namespace

DynString displayedPath(const DynString& path) {
  return copyNameMode() == NameMode::longNames ? DynString(utf8ToCp437(path.str())) : path;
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

uint16_t copyFile(CopyCommand& command, CopySource& source, const DynString& path,
                  CopyReporter& reporter) {
  if (path.empty()) return 1;
  const uint64_t size = source.size();
  LongNamePaths pathNames(command.longNames());
  if (awaitHandedName(command, path, reporter) == 0) return 0;
  // A file that may hold another's data is written here, where the end of its copy can say so.
  const bool mayBeOverwritten = source.mayBeOverwritten();
  if (uint16_t result = 1; !mayBeOverwritten && handOver(command, source, path, reporter, result))
    return result;
  uint16_t result = 1;
  const Claim claim = claimDestination(command, path, size, reporter, result);
  if (claim == Claim::done) return result;

  reporter.beginFile(path, command.itemDeleted);
  ReporterScope fileScope(reporter, &CopyReporter::endFile);

  // Written under a temporary name and renamed into place once its last byte and its time are
  // set: a program killed meanwhile leaves no file cut short under the file's name.
  const uint16_t handle = claim == Claim::blocked ? 0 : dosCreatePart(path);
  if (handle == 0) return reportCopyError(command, reporter, kErrorWriting);
  auto closeFile = [handle] {
    clearFileBeingWritten();
    dosClose(handle);
  };
  // A file cut short by Esc or a read error keeps what was read under its name, and is named as
  // incomplete; `result` is then what the placing left it (it may be refused or left alone).
  auto placeIncomplete = [&] {
    placeFile(command, handle, path, size, claim, reporter, result);
    closeFile();
  };

  // A step that failed: the file is closed and the failure reported.
  auto fail = [&](StepResult step) -> uint16_t {
    if (step != StepResult::readError && step != StepResult::decompressError) {
      closeFile();
      return dropUnwritten(command, step, reporter);
    }
    placeIncomplete();
    if (result == 0) return 0;
    if (step == StepResult::readError)
      return reportCopyError(command, reporter, kErrorReading, noteIncomplete(command, path));
    return reportCopyError(command, reporter, kErrorDecompressing,
                           noteIncomplete(command, path));
  };

  GatheredWriter out(handle);
  uint64_t remaining = size;
  uint64_t unreadable = 0;  // sectors that could not be read, written as zeros
  while (remaining > 0) {
    if (reporter.escapePressed()) {
      // The user stopped: what was read so far is written and stays, is not counted as
      // restored, and is named as incomplete. Failing to write it is what to report then.
      if (StepResult flushed = out.flush(); flushed != StepResult::ok) return fail(flushed);
      placeIncomplete();
      DynString incomplete = noteIncomplete(command, path);
      if (!command.folderMode) reporter.tell(incomplete);
      return 0;
    }
    const FilePiece piece = source.next(remaining);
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
  if (command.itemHasTime)
    setItemTime(handle, nullptr, command.itemModified, command.itemDate, command.itemTime);
  const bool placed = placeFile(command, handle, path, size, claim, reporter, result);
  closeFile();
  if (!placed) return result;
  // Every byte is written, but they may be another file's: not counted as restored.
  if (mayBeOverwritten) return reportCopyError(command, reporter, kMayBeOverwrittenMessage);
  if (unreadable > 0)
    noteUnreadSectors(command, path, unreadable, reporter);
  else
    command.restored += 1;
  return result;
}

uint16_t copyFile(CopyCommand& command, FileSystem& fs, uint64_t size, const DynString& path,
                  CopyReporter& reporter) {
  OpenFileSource source(fs, size, command.itemCompressed);
  return copyFile(command, source, path, reporter);
}

bool openChosenFolder(CopyCommand& command, const DynString& folder, CopyReporter& reporter,
                      const std::function<bool()>& mayMeetFiles) {
  if (dosIsExaminedDisk(folder)) {
    reporter.aboutPath(folder);
    reporter.tellError(kExaminedDiskMessage);
    return false;
  }
  command.chosenFresh = false;
  // A folder another program made since the look is taken as one that was there.
  const FolderMade made =
      dosFolderExists(folder) ? FolderMade::existed : dosMakeOrFindFolder(folder);
  if (made == FolderMade::existed) {
    if (!mayMeetFiles()) return true;
    FolderReplace answer = reporter.askReplaceFolder(folder);
    if (answer == FolderReplace::cancel) return false;
    command.replacePolicy = answer == FolderReplace::replaceFiles ? replaceAll : replaceSkip;
  } else if (made == FolderMade::failed) {
    reporter.aboutPath(folder);
    reporter.tellError(kErrorCreatingFolder);
    return false;
  } else {
    command.chosenFresh = true;
  }
  return true;
}

void copyFolder(CopyCommand& command, FileSystem& fs, uint16_t index, const DynString& path,
                CopyReporter& reporter) {
  if (path.empty()) return;
  LongNamePaths pathNames(command.longNames());
  HandedFilesScope handed(command);
  if (!openChosenFolder(command, path, reporter, [] { return true; })) return;
  command.destination = path;
  command.levels.clear();
  command.walkEnded = false;
  command.folderMode = true;
  command.damagedAll = false;
  command.itemHasTime = false;
  command.restored = 0;
  command.seen = 0;
  command.incomplete = 0;
  command.folderNames.assign(1, FolderNames{});
  const FolderItem top = fs.folderListing().items[index];  // the walk may reuse the listing
  {
    reporter.beginScan();
    ReporterScope scanScope(reporter, &CopyReporter::endScan);
    fs.walkFolderTree(fs.folderListing().itemRef(index),
                      [&command, &fs, &reporter](uint16_t isFolder, uint32_t ref, uint64_t size,
                                                 uint16_t deleted, uint16_t compressed,
                                                 DynString name) {
                        return recoverWalkCallback(command, fs, reporter, isFolder, ref, size,
                                                   deleted, compressed, std::move(name));
                      });
    finishHandedFiles(command, reporter);
  }
  // The chosen folder stands for the item copied: it gets that item's time, last, once
  // everything inside it is written.
  setItemTime(0, &path, top.modified, top.date, top.time);
  reporter.result(command);
}

void copyFolder(FileSystem& fs, uint16_t index, const DynString& path, CopyReporter& reporter) {
  CopyCommand command;
  copyFolder(command, fs, index, path, reporter);
}

DamagedChoice askUnopenedFile(FileSystem& fs, const DynString& path, CopyReporter& reporter) {
  const char* reason = fs.openFailureReason();
  if (reason != nullptr && reason[0] != 0) return reporter.askLostFile(path, reason);
  return reporter.askDamagedFile(path);
}

uint16_t copyOtherItem(CopyCommand& command, const FolderItem& item, const DynString& path,
                       CopyReporter& reporter) {
  constexpr char kErrorCreatingLink[] = "Error creating link.";
  command.seen += 1;
  if (item.kind != ItemKind::link) {
    command.otherItems += 1;
    reporter.notCopied(path, itemKindText(item.kind));
    return 1;
  }
  if (!command.makeLinks) return 1;
  LongNamePaths pathNames(command.longNames());
  switch (dosMakeLink(path, item.linkTarget, item.modified)) {
    case FolderMade::made:
      command.restored += 1;
      return 1;
    case FolderMade::existed:
      command.skipped += 1;
      return 1;
    case FolderMade::failed:
      break;
  }
  reporter.aboutPath(path);
  if (!command.folderMode) {
    reporter.tellError(kErrorCreatingLink);
    return 1;
  }
  return reporter.askContinueAfterError(kErrorCreatingLink) ? 1 : 0;
}

namespace {

// Asks what to do about a file whose data cannot be mapped. 0 ends the walk.
uint16_t askAboutDamagedFile(CopyCommand& command, FileSystem& fs, CopyReporter& reporter,
                             const DynString& path) {
  if (command.damagedAll) return 1;
  switch (askUnopenedFile(fs, path, reporter)) {
    case DamagedChoice::continueWalk:
      return 1;
    case DamagedChoice::continueAll:
      command.damagedAll = true;
      return 1;
    case DamagedChoice::stop:
      break;
  }
  return 0;
}

// Enters a folder of the walk below the destination, creating it when it is missing; 0 when the
// command is to stop.
uint16_t enterFolder(CopyCommand& command, CopyReporter& reporter, const DynString& name,
                     const FolderItem& item) {
  DynString path = command.destination;
  if (awaitHandedName(command, path.append('\\').append(name), reporter) == 0) return 0;
  command.levels.push_back(
      {command.destination.length(), false, item.modified, item.date, item.time});
  command.folderNames.emplace_back();
  command.destination.append('\\').append(name);
  reporter.beginFolder(command.destination);
  ReporterScope folderScope(reporter, &CopyReporter::endFolder);
  if (command.destinationFull) {
    // Nothing more is made: what lies below is only counted.
    command.skipping = true;
    command.skipLevel = 0;
  } else if (dosIsExaminedDisk(command.destination)) {
    reporter.aboutPath(command.destination);
    reporter.tellError(kExaminedDiskMessage);
    command.skipping = true;
    command.skipLevel = 0;
  } else if (!dosFolderExists(command.destination)) {
    // A folder another program made since the look above is entered as one that was there.
    switch (dosMakeOrFindFolder(command.destination)) {
      case FolderMade::made:
        command.levels.back().fresh = true;  // it holds only what this command writes into it
        break;
      case FolderMade::existed:
        break;
      case FolderMade::failed:
        reporter.aboutPath(command.destination);
        reporter.tellError(kErrorCreatingFolder);
        command.skipping = true;
        command.skipLevel = 0;
        break;
    }
  }
  return 1;
}

// An end-of-folder notice: back up one level of the destination.
void leaveFolder(CopyCommand& command) {
  if (command.skipping && command.skipLevel > 0) {
    command.skipLevel -= 1;
    return;
  }
  command.skipping = false;
  if (command.levels.empty()) {
    // The chosen folder's own notice: the walk is over.
    command.walkEnded = true;
    return;
  }
  // Every entry of the folder is handed over or written: its time is set once they are all
  // made (finishHandedFiles), and stays.
  const CopyCommand::Level& level = command.levels.back();
  command.folderTimes.push_back({command.destination, level.modified, level.date, level.time});
  if (command.folderNames.size() > 1) command.folderNames.pop_back();
  command.destination.resize(level.length);
  command.levels.pop_back();
}

}  // namespace

uint16_t recoverWalkCallback(CopyCommand& command, FileSystem& fs, CopyReporter& reporter,
                             uint16_t isFolder, uint32_t ref, uint64_t size, uint16_t deleted,
                             uint16_t compressed, DynString name) {
  // Nothing follows the chosen folder's own end-of-folder notice in a sound walk.
  if (command.walkEnded) return 0;
  if (isFolder != 0 && name.empty()) {
    leaveFolder(command);
    return 1;
  }
  if (name.charAt(0) == 0xE5) name = DynString("_").append(name.view().substr(1));
  const FolderItem& item = fs.walkItem();
  DynString safe;
  if (command.longNames()) {
    // The volume's own name, numbered when an earlier item of this copy took it in this folder.
    if (command.folderNames.empty()) command.folderNames.emplace_back();
    if (command.levels.empty() && !command.presetName.empty()) {
      safe = DynString(command.presetName);
      command.presetName.clear();
    } else {
      safe = DynString(command.folderNames.back().claim(safeLongName(item.unicodeName, name)));
    }
  } else {
    safe = safeDosName(name);
  }

  if (isFolder == 0) {
    if (command.destinationFull) {
      command.notTried += 1;
      return reporter.escapePressed() ? 0 : 1;
    }
    if (command.skipping) {
      command.seen += 1;
      return 1;
    }
    DynString path = command.destination;
    path.append('\\').append(safe);
    if (item.kind != ItemKind::file) return copyOtherItem(command, item, path, reporter);
    command.seen += 1;
    if (fs.openFile(ref, size, deleted, {}) == 0) {
      fs.closeFile();
      return askAboutDamagedFile(command, fs, reporter, path);
    }
    command.itemDeleted = deleted != 0;
    command.itemCompressed = compressed != 0;
    // The walk's own item has the file's time (the callback's arguments do not).
    command.itemHasTime = true;
    command.itemDate = item.date;
    command.itemTime = item.time;
    command.itemModified = item.modified;
    uint16_t result = copyFile(command, fs, size, path, reporter);
    fs.closeFile();
    return result;
  }

  if (command.skipping) {
    command.skipLevel += 1;
    return 1;
  }
  const bool beyondDepth = fs.walkItemBeyondDepth();
  if (enterFolder(command, reporter, safe, item) == 0) return 0;
  if (beyondDepth) {
    // The walk reports the folder but goes no deeper: its copy stays empty, and the command
    // says so rather than leaving what lies below out unsaid.
    command.tooDeep += 1;
    reporter.folderTooDeep(command.destination);
  }
  return 1;
}

void walkBackToChosenFolder(CopyCommand& command, const DynString& folder) {
  command.destination = folder;
  command.levels.clear();
  if (command.folderNames.size() > 1) command.folderNames.resize(1);
  command.walkEnded = false;
  command.skipping = false;
  command.skipLevel = 0;
}

}  // namespace kv
