#include "recovery/copy_items.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "recovery/long_name.h"
#include "recovery/safe_name.h"

namespace kv {

namespace {

constexpr char kErrorCreatingFolder[] = "Error creating folder.";
constexpr uint8_t kDeletedNameByte = 0xE5;
// Pages are numbered in 16 bits: a folder has at most this many.
constexpr uint32_t kMaxPages = 65536;

bool isDeleted(const FolderItem& item) { return (item.attributes & kAttrDeleted) != 0; }
bool isFolder(const FolderItem& item) { return (item.attributes & kAttrFolder) != 0; }

// The engine's walk callback, noting when it asks to stop.
class Forward {
 public:
  Forward(CopyCommand& command, FileSystem& fs, CopyReporter& reporter)
      : command_(command), fs_(fs), reporter_(reporter) {}
  uint16_t operator()(uint16_t isFolder, uint32_t ref, uint64_t size, uint16_t deleted,
                      uint16_t compressed, DynString name) {
    if (stopped) return 0;
    uint16_t result = recoverWalkCallback(command_, fs_, reporter_, isFolder, ref, size, deleted,
                                          compressed, std::move(name));
    if (result == 0) stopped = true;
    return result;
  }
  bool stopped = false;

 private:
  CopyCommand& command_;
  FileSystem& fs_;
  CopyReporter& reporter_;
};

// Passes on to the engine only the deleted files of a walk (a file counts as deleted when its
// entry is, or when a folder it lies in is) and, before each, the folders that lead to it and
// have not been passed on yet. Folders with nothing deleted below them are never made.
class DeletedOnlyWalk {
 public:
  DeletedOnlyWalk(FileSystem& fs, Forward& forward) : fs_(fs), forward_(forward) {}

  // The live folder the walk starts in: made only when something deleted lies below it.
  void start(const FolderItem& item, const DynString& name) {
    levels_.push_back({item.ref, 0, name, false, false, item, false});
  }

  uint16_t operator()(uint16_t isFolder, uint32_t ref, uint64_t size, uint16_t deleted,
                      uint16_t compressed, DynString name) {
    if (forward_.stopped) return 0;
    if (isFolder != 0 && name.empty()) {
      if (levels_.empty()) return forward_(1, 0, 0, 0, 0, DynString());  // the engine judges
      Level closed = levels_.back();
      levels_.pop_back();
      return closed.made ? forward_(1, 0, 0, 0, 0, DynString()) : 1;
    }
    const bool inDeleted = !levels_.empty() && levels_.back().inDeleted;
    if (isFolder != 0) {
      const bool beyondDepth = fs_.walkItemBeyondDepth();
      levels_.push_back({ref, deleted, std::move(name), false, inDeleted || deleted != 0,
                         fs_.walkItem(), beyondDepth});
      // A folder the walk will not enter may hold deleted items no one sees: it is made, so
      // that the engine says it was not entered.
      return levels_.back().inDeleted || beyondDepth ? makeLevels() : 1;
    }
    if (deleted == 0 && !inDeleted) return 1;
    const FolderItem file = fs_.walkItem();
    if (makeLevels() == 0) return 0;
    fs_.noteWalkItem(file);
    return forward_(0, ref, size, deleted, compressed, std::move(name));
  }

 private:
  struct Level {
    uint32_t ref;
    uint16_t deleted;
    DynString name;
    bool made;       // passed on to the engine, which made (or skips) its destination folder
    bool inDeleted;  // the folder or one above it is deleted
    FolderItem item;  // as the walk reported it (its names and times), told again when made
    bool beyondDepth;  // the walk does not enter it
  };

  uint16_t makeLevels() {
    for (Level& level : levels_) {
      if (level.made) continue;
      level.made = true;
      fs_.noteWalkItem(level.item, level.beyondDepth);
      if (forward_(1, level.ref, 0, level.deleted, 0, level.name) == 0) return 0;
    }
    return 1;
  }

  FileSystem& fs_;
  Forward& forward_;
  std::vector<Level> levels_;
};

// True when the item would be written by the command: every item, or in deleted-only mode the
// deleted files and every folder (a live folder may hold deleted items).
bool takenOn(const FolderItem& item, const CopyItemsOptions& options) {
  return !options.deletedOnly || isFolder(item) || isDeleted(item);
}

// Every item of the folder ref, page after page, read as a live or a deleted folder, less "."
// and ".."; false when a page could not be read (what it held before the failure is kept).
bool listPages(FileSystem& fs, uint32_t ref, bool deleted, std::vector<FolderItem>& items) {
  items.clear();
  for (uint32_t page = 0; page < kMaxPages; ++page) {
    const uint16_t p = static_cast<uint16_t>(page);
    const uint8_t status = deleted ? fs.readDeletedFolder(ref, p) : fs.readFolder(ref, p);
    const FolderListing& listing = fs.folderListing();
    for (uint16_t i = 0; i < listing.count; ++i)
      if (!listing.items[i].dotEntry()) items.push_back(listing.items[i]);
    if (status == kFolderReadError) return false;
    if (status != kFolderPageFull) return true;
  }
  return true;
}

// The folder of lost items has no walk of its own: it holds one row per lost parent, and each
// is walked as a folder. The engine has entered the folder; this closes it.
void walkLostItems(FileSystem& fs, const FolderItem& lostFolder, Forward& forward,
                   CopyReporter& reporter) {
  std::vector<FolderItem> rows;
  if (!listPages(fs, lostFolder.ref, true, rows)) reporter.tellError(kErrorReadingFolder);
  for (const FolderItem& row : rows) {
    DynString name = copyItemName(row);
    if (name.empty() || !isFolder(row) || forward.stopped) continue;
    fs.noteWalkItem(row);
    if (forward(1, row.ref, 0, 1, 0, name) != 0) fs.walkFolderTree(row.ref, std::ref(forward));
  }
  forward(1, 0, 0, 0, 0, DynString());
}

}  // namespace

DynString restoredShortName(const FolderItem& item) {
  DynString name = item.shortDisplayName();
  if (!name.empty() && name.charAt(0) == kDeletedNameByte && (item.attributes & kAttrDeleted)) {
    uint8_t first = item.firstChar;
    if (first == kDeletedNameByte || first == 0) first = '_';
    name = DynString().append(static_cast<char>(first)).append(name.view().substr(1));
  }
  return name;
}

DynString copyItemName(const FolderItem& item) {
  if (item.unassigned() || item.dotEntry()) return DynString();
  DynString name = restoredShortName(item);
  if (name.empty() || name.view() == "." || name.view() == "..") return DynString();
  return safeDosName(name);
}

CopyOutcome copyItems(FileSystem& fs, std::span<const FolderItem> items, const DynString& folder,
                      const CopyItemsOptions& options, CopyReporter& reporter) {
  CopyOutcome outcome;
  CopyCommand command;
  command.handOver = options.handOver;
  if (folder.empty()) {
    outcome.cancelled = true;
    return outcome;
  }
  // In long-name mode the folder is a long-name path and every item lands under its volume's
  // own name, numbered where two items of the set would share one: named here, once, for the
  // question below and the walk (which names what lies below them the same way).
  const bool longMode = command.longNames();
  LongNamePaths pathNames(longMode);
  HandedFilesScope handed(command);
  std::vector<DynString> names;    // the 8.3 names the walk callback is given
  std::vector<DynString> targets;  // the names the items land under (for the question below)
  names.reserve(items.size());
  targets.reserve(items.size());
  FolderNames taken;
  for (const FolderItem& item : items) {
    DynString name = item.unassigned() && isFolder(item) ? safeDosName(kUnassignedName)
                                                         : copyItemName(item);
    DynString target = name;
    // Only what the command writes takes a name: the walk numbers nothing else.
    if (longMode && !name.empty() && takenOn(item, options))
      target = DynString(taken.claim(item.unassigned() ? std::string(kUnassignedName)
                                                       : safeLongName(item.unicodeName, name)));
    names.push_back(std::move(name));
    targets.push_back(std::move(target));
  }

  // One question for the whole command, and only when something would meet an existing file.
  const auto clash = [&] {
    for (size_t i = 0; i < items.size(); ++i) {
      if (names[i].empty() || !takenOn(items[i], options)) continue;
      DynString path = DynString(folder).append('\\').append(targets[i]);
      if (dosFileExists(path) || dosFolderExists(path)) return true;
    }
    return false;
  };
  if (!openChosenFolder(command, folder, reporter, clash)) {
    outcome.cancelled = true;
    return outcome;
  }

  command.folderMode = true;
  Forward forward(command, fs, reporter);
  reporter.beginScan();
  for (size_t i = 0; i < items.size() && !forward.stopped; ++i) {
    const FolderItem& item = items[i];
    if (names[i].empty() || !takenOn(item, options)) continue;
    walkBackToChosenFolder(command, folder);
    if (longMode) command.presetName = targets[i].str();
    fs.noteWalkItem(item);
    const uint16_t deleted = isDeleted(item) ? 1 : 0;
    if (!isFolder(item)) {
      // A file of the set keeps its own date and time (the walk's item, noted above).
      forward(0, item.ref, item.size, deleted,
              (item.attributes & kAttrCompressed) ? 1 : 0, names[i]);
      continue;
    }
    if (options.deletedOnly && deleted == 0) {
      DeletedOnlyWalk walk(fs, forward);
      walk.start(item, names[i]);
      fs.walkFolderTree(item.ref, std::ref(walk));
    } else if (forward(1, item.ref, 0, deleted, 0, names[i]) != 0) {
      if (item.unassigned())
        walkLostItems(fs, item, forward, reporter);
      else
        fs.walkFolderTree(item.ref, std::ref(forward));
    }
  }
  if (finishHandedFiles(command, reporter) == 0) forward.stopped = true;
  reporter.endScan();
  outcome.restored = command.restored;
  outcome.seen = command.seen;
  outcome.skipped = command.skipped;
  outcome.incomplete = command.incomplete;
  outcome.stopped = forward.stopped;
  reporter.result(command);
  return outcome;
}

bool listFolderItems(FileSystem& fs, uint32_t ref, std::vector<FolderItem>& items) {
  return listPages(fs, ref, false, items);
}

CopyOutcome copyFolderTree(FileSystem& fs, uint32_t ref, const DynString& folder,
                           const CopyItemsOptions& options, CopyReporter& reporter) {
  if (folder.empty()) {
    CopyOutcome cancelled;
    cancelled.cancelled = true;
    return cancelled;
  }
  std::vector<FolderItem> items;
  if (!listFolderItems(fs, ref, items)) reporter.tellError(kErrorReadingFolder);
  return copyItems(fs, items, folder, options, reporter);
}

}  // namespace kv
