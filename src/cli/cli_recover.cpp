#include "cli/cli_recover.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/cp437.h"
#include "cli/cli_commands.h"
#include "cli/cli_deep.h"
#include "cli/cli_session.h"
#include "cli/cli_volume.h"
#include "platform/dos_files.h"
#include "platform/dos_host.h"
#include "platform/dos_host_guard.h"
#include "platform/examined_devices.h"
#include "recovery/copy_items.h"
#include "recovery/file_panel.h"
#include "recovery/long_name.h"
#include "recovery/safe_name.h"

namespace kv {

namespace {

constexpr char kDestinationRoot[] = "C:\\";

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A DOS path on the destination as the host path below DIR that it stands for (a long-name
// path is UTF-8 already, a DOS-mode one code page 437).
std::string hostShown(const DynString& dosPath) {
  std::string p = dosPath.str();
  if (p.rfind(kDestinationRoot, 0) == 0) p = p.substr(3);
  for (char& c : p)
    if (c == '\\') c = '/';
  return copyNameMode() == NameMode::longNames ? p : cp437ToUtf8(p);
}

// A fatal signal ends the program: the file being written goes with it, so that nothing cut
// short stays behind under a recovered file's name.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

TextCopyReporter::TextCopyReporter(const RecoverOptions& options, RecoverTotals& totals)
    : options_(options), totals_(totals), shown_(progressShown()) {}

TextCopyReporter::~TextCopyReporter() { clearLine(); }

void TextCopyReporter::clearLine() { clearProgressLine(); }

void TextCopyReporter::beginFile(const DynString& path, bool) {
  file_ = hostShown(path);
  lastDraw_ = 0;
  progress(0, 0);
}

void TextCopyReporter::progress(uint64_t done, uint64_t total) {
  if (!shown_) return;
  long long now = nowMs();
  if (lastDraw_ != 0 && now - lastDraw_ < 100 && done != total) return;
  lastDraw_ = now;
  unsigned percent = total ? static_cast<unsigned>(uint64_t{done} * 100 / total) : 0;
  std::string name = file_.size() > 56 ? "..." + file_.substr(file_.size() - 53) : file_;
  drawProgressLine(std::to_string(totals_.copied) + " copied  " + std::to_string(percent) +
                   "%  " + name);
}

void TextCopyReporter::endFile() {}

bool TextCopyReporter::askReplaceFile(const DynString&) { return options_.overwrite; }

FolderReplace TextCopyReporter::askReplaceFolder(const DynString&) {
  return options_.overwrite ? FolderReplace::replaceFiles : FolderReplace::keepFiles;
}

namespace {

// A file written whole whose data may be another's.
std::string overwrittenNote(const std::string& file) {
  return file + ": may be overwritten (another deleted file starts in its first cluster); its "
                "bytes are written";
}

}  // namespace

bool TextCopyReporter::askContinueAfterError(const DynString& message) {
  clearLine();
  if (message.view() == kMayBeOverwrittenMessage) {
    totals_.damaged += 1;
    cliError(overwrittenNote(file_));
  } else if (isDamageMessage(message)) {
    totals_.damaged += 1;
    cliError(file_ + ": " + message.str() + " The file is kept, incomplete.");
  } else {
    totals_.failed += 1;
    cliError(file_ + ": " + message.str());
  }
  return true;
}

DamagedChoice TextCopyReporter::askDamagedFile(const DynString& path) {
  clearLine();
  totals_.damaged += 1;
  cliError(hostShown(path) + ": file has been overwritten or damaged; recovering is not possible");
  return DamagedChoice::continueWalk;
}

DamagedChoice TextCopyReporter::askLostFile(const DynString& path, const char* reason) {
  clearLine();
  totals_.damaged += 1;
  cliError(hostShown(path) + ": cannot be brought back: " + reason);
  return DamagedChoice::continueWalk;
}

void TextCopyReporter::notCopied(const DynString& path, const char* what) {
  clearLine();
  cliNote(hostShown(path) + ": a " + what + ", which holds no data: not copied");
}

void TextCopyReporter::tellError(const DynString& message) {
  clearLine();
  if (message.view() == kDestinationFullMessage) totals_.full = true;
  if (message.view() == kMayBeOverwrittenMessage) {
    totals_.damaged += 1;
    cliError(overwrittenNote(file_));
  } else if (isDamageMessage(message)) {
    totals_.damaged += 1;
    cliError(file_ + ": " + message.str());
  } else {
    totals_.failed += 1;
    cliError((file_.empty() ? std::string() : file_ + ": ") + message.str());
  }
}

void TextCopyReporter::tell(const DynString& message) {
  clearLine();
  cliNote(cp437ToUtf8(message.str()));
}

void TextCopyReporter::unreadSectors(const CopyCommand&, const DynString& path,
                                     uint64_t sectors) {
  clearLine();
  totals_.damaged += 1;
  cliError(unreadSectorsNote(hostShown(path), sectors));
}

void TextCopyReporter::folderTooDeep(const DynString& path) {
  totals_.tooDeep += 1;
  cliNote(hostShown(path) + ": deeper than " + std::to_string(kMaxFolderDepth) +
          " folders; not entered");
}

void TextCopyReporter::aboutPath(const DynString& path) { file_ = hostShown(path); }

void TextCopyReporter::result(const CopyCommand& command) {
  totals_.copied += command.restored;
  totals_.seen += command.seen;
  totals_.notTried += command.notTried;
}

std::string recoverSummary(const RecoverTotals& t) {
  std::string line = std::to_string(t.copied) + " copied, " + std::to_string(t.damaged) +
                     " damaged, " + std::to_string(t.failed) + " failed, " +
                     std::to_string(t.skipped()) + " skipped";
  if (t.full) line += ", " + std::to_string(t.notTried) + " not tried";
  line += " (of " + std::to_string(t.seen + t.notTried) + " files)";
  if (t.unreadable != 0)
    line += "; " + std::to_string(t.unreadable) +
            (t.unreadable == 1 ? " item could not be read" : " items could not be read");
  if (t.tooDeep != 0)
    line += "; " + std::to_string(t.tooDeep) + (t.tooDeep == 1 ? " folder" : " folders") +
            " deeper than " + std::to_string(kMaxFolderDepth) + " folders not entered";
  return line;
}

namespace {

// Long-name mode: the names given so far in each destination folder of the command, so that two
// items of one command never land under one name (the second gets " (2)"), as in a folder copy.
std::map<std::string, FolderNames> namesGiven;

// The name a one-item copy (copyItems) gives the item: the first its folder would give it.
std::string firstNameOf(const FolderListing& listing, uint16_t index) {
  const DynString dos = copyNameOf(listing, index);
  if (copyNameMode() != NameMode::longNames || dos.empty()) return dos.str();
  return safeLongName(listing.items[index].unicodeName, dos);
}

// A destination folder as copyItems takes it: "C:\" is the drive "C:".
DynString parentFolder(const DynString& folder) {
  DynString parent(folder);
  if (!parent.view().empty() && parent.view().back() == '\\')
    parent.resize(static_cast<uint16_t>(parent.length() - 1));
  return parent;
}

// The files of `item` a recover would take on (itself, or every file below it; with
// `deletedOnly` the deleted ones and those below a deleted folder), walked without writing: what
// a full destination leaves untried.
uint32_t filesOf(FileSystem& fs, const TreeItem& item, bool deletedOnly) {
  if (!item.isFolder()) return !deletedOnly || item.deleted() ? 1 : 0;
  uint32_t files = 0;
  std::vector<bool> inDeleted{item.deleted()};  // per open folder of the walk
  auto count = [&](uint16_t isFolder, uint32_t, uint64_t, uint16_t deleted, uint16_t,
                   const DynString& name) -> uint16_t {
    if (isFolder != 0 && name.empty()) {
      if (inDeleted.size() > 1) inDeleted.pop_back();
      return 1;
    }
    const bool below = inDeleted.back() || deleted != 0;
    if (isFolder != 0)
      inDeleted.push_back(below);
    else if (!deletedOnly || below)
      files += 1;
    return 1;
  };
  if (item.item.unassigned()) {
    FolderReadNotes notes;
    for (const TreeItem& row : readWholeFolder(fs, item.item.ref, true, item.path, item.depth + 1,
                                               notes)) {
      inDeleted.assign(1, true);
      if (row.isFolder()) fs.walkFolderTree(row.item.ref, count);
    }
    return files;
  }
  fs.walkFolderTree(item.item.ref, count);
  return files;
}

}  // namespace

DynString recoverNameOf(const FolderListing& listing, uint16_t index, const DynString& folder) {
  if (index >= listing.count) return DynString();
  const FolderItem& item = listing.items[index];
  const bool longMode = copyNameMode() == NameMode::longNames;
  if (item.unassigned())
    return longMode ? DynString(namesGiven[folder.str()].claim(kUnassignedName))
                    : safeDosName(DynString(kUnassignedName));
  DynString dos = copyNameOf(listing, index);
  if (!longMode || dos.empty()) return dos;
  return DynString(namesGiven[folder.str()].claim(safeLongName(item.unicodeName, dos)));
}

void recoverItem(FileSystem& fs, const TreeItem& item, const DynString& folder,
                 const RecoverOptions& options, CopyReporter& reporter, RecoverTotals& totals) {
  if (!item.isFolder() && options.deletedOnly && !item.deleted()) return;
  if (totals.full) {
    // The destination took nothing more: what this item holds is only counted.
    totals.notTried += filesOf(fs, item, options.deletedOnly);
    return;
  }
  if (!reloadPageOf(fs, item)) {
    cliError("/" + item.path + ": the folder reads differently now; not recovered");
    totals.failed += 1;
    return;
  }
  FolderListing& listing = fs.folderListing();
  const DynString name = recoverNameOf(listing, item.index, folder);
  if (name.empty()) return;
  DynString path(folder);
  if (!path.view().empty() && path.view().back() != '\\') path.append('\\');
  path.append(name);
  if (item.item.unassigned()) {
    // The folder walk knows no folder of lost items: it is made here, and its rows (a folder
    // for each lost parent) go in as the panel copies each from inside that folder, all in one
    // command, so that the folder is listed once and not again for every row.
    FolderReadNotes notes;
    const std::vector<TreeItem> lost =
        readWholeFolder(fs, item.item.ref, true, item.path, item.depth + 1, notes);
    if (lost.empty()) return;
    std::vector<FolderItem> rows;
    rows.reserve(lost.size());
    for (const TreeItem& t : lost) rows.push_back(t.item);
    CopyItemsOptions only;
    only.deletedOnly = options.deletedOnly;
    copyItems(fs, rows, path, only, reporter);
    return;
  }
  if (item.isFolder()) {
    if (options.deletedOnly && !item.deleted()) {
      // The panel's Ctrl+U of a live folder: its deleted items, and the folders on their way;
      // the folder itself is made (with its own time) only when something deleted lies below.
      CopyItemsOptions only;
      only.deletedOnly = true;
      const FolderItem& f = listing.items[item.index];
      if (name.view() == firstNameOf(listing, item.index)) {
        copyItems(fs, std::span<const FolderItem>(&f, 1), parentFolder(folder), only, reporter);
      } else {
        // A twin numbered " (2)": copyItems would name it afresh, so its tree goes in as is.
        copyFolderTree(fs, listing.itemRef(item.index), path, only, reporter);
      }
    } else {
      CopyCommand command;
      copyFolder(command, fs, item.index, path, reporter);
    }
    return;
  }
  // A single file, as the panel's copy of the item under the cursor.
  totals.seen += 1;
  const FolderItem& f = listing.items[item.index];
  const bool deleted = (f.attributes & kAttrDeleted) != 0;
  if (f.kind != ItemKind::file) {
    CopyCommand command;
    copyOtherItem(command, f, path, reporter);
    totals.copied += command.restored;
    return;
  }
  if (fs.openFile(listing.itemRef(item.index), listing.itemSize(item.index), deleted ? 1 : 0,
                  {}) == 0) {
    fs.closeFile();
    askUnopenedFile(fs, path, reporter);
    return;
  }
  CopyCommand command;
  command.setItem(f);
  command.replacePolicy = options.overwrite ? replaceAll : replaceSkip;
  copyFile(command, fs, listing.itemSize(item.index), path, reporter);
  fs.closeFile();
  totals.copied += command.restored;
}

int runRecoverCommand(const CliArgs& args) {
  if (args.positional.empty()) {
    cliError("recover needs DRIVE (see korvedan recover --help)");
    return kCliUsage;
  }
  if (args.to.empty()) {
    cliError("recover needs --to DIR, the folder the files go to (see korvedan recover --help)");
    return kCliUsage;
  }
  // Nothing is made or written on a disk being examined: its free clusters hold what is being
  // recovered. The folder DIR would be made in is looked at before anything else.
  if (hostFolderOnExaminedDisk(args.to) &&
      !cliOutputOnExaminedDiskAllowed("--to " + args.to, args.allowSameDisk))
    return kCliUsage;
  RecoverOptions options;
  setCopyNameMode(args.names);
  setCopyLinks(!args.noLinks);
  namesGiven.clear();
  options.deletedOnly = args.deletedOnly;
  options.overwrite = args.overwrite;

  OpenVolume volume;
  if (int status = openVolumeArg(args.positional[0], volume, false); status != kCliOk)
    return status;
  FileSystem& fs = *volume.fs;

  DeepScanResult scan;
  if (args.deep) scan = deepScanVolume(volume);
  // What is recovered: an item of a reader into a destination folder below DIR ("" for DIR).
  struct Job {
    FileSystem* reader;
    TreeItem item;
    std::string folder;
  };
  auto rootItems = [](FileSystem& reader, std::vector<TreeItem>& out, WalkLosses* losses) {
    return walkVolumeTree(
        reader, 0, false, "", false, true,
        [&out](const TreeItem& t) {
          out.push_back(t);
          return true;
        },
        losses);
  };
  // Every PATH is found before anything is written: a wrong one ends the command at once.
  std::vector<Job> items;
  std::vector<std::string> paths(args.positional.begin() + 1, args.positional.end());
  bool rootReadError = false;  // the root could not be read whole: it counts as a failure
  WalkLosses rootLosses;       // what its listing said it lost
  const bool wholeVolume = paths.empty();
  if (paths.empty()) paths.push_back("/");
  // Each tree of the deep scan goes in below DIR/!FOUND BY DEEP SCAN!/NAME.
  auto addTree = [&](DeepTree& tree) {
    std::vector<TreeItem> roots;
    rootItems(*tree.fs, roots, nullptr);
    for (TreeItem& t : roots) items.push_back({tree.fs.get(), t, deepTreePath(tree)});
  };
  for (const std::string& p : paths) {
    std::string error;
    DeepPath into;
    if (args.deep && !splitDeepPath(scan, p, into, error)) {
      cliError(error);
      return kCliUsage;
    }
    if (into.deep && into.tree == nullptr) {
      for (DeepTree& tree : scan.trees) addTree(tree);
      continue;
    }
    FileSystem& reader = into.tree != nullptr ? *into.tree->fs : fs;
    const std::string inside = into.tree != nullptr ? into.rest : p;
    std::optional<TreeItem> item = findItem(reader, inside, error);
    if (!error.empty()) {
      cliError(error);
      return kCliUsage;
    }
    if (item) {
      // A live file named on purpose has nothing deleted to give: say so rather than nothing.
      if (options.deletedOnly && !item->isFolder() && !item->deleted())
        cliNote(p + ": not deleted; --deleted-only leaves it");
      items.push_back({&reader, *item, ""});
      continue;
    }
    if (into.tree != nullptr) {
      addTree(*into.tree);
      continue;
    }
    // The root: every item the panel shows in it.
    std::vector<TreeItem> roots;
    if (!rootItems(fs, roots, &rootLosses)) rootReadError = true;
    for (TreeItem& t : roots) items.push_back({&fs, t, ""});
  }
  if (args.deep && wholeVolume)
    for (DeepTree& tree : scan.trees) addTree(tree);

  std::error_code ec;
  std::filesystem::create_directories(args.to, ec);
  if (ec || !std::filesystem::is_directory(args.to)) {
    cliError("--to " + args.to + ": cannot make the folder (" + ec.message() + ")");
    return kCliUsage;
  }
  if (!setDosDrive('C', args.to)) {
    cliError("--to " + args.to + ": cannot use the folder");
    return kCliUsage;
  }
  installEndFileWritingHandlers(kEndingSignals);
  RecoverTotals totals;
  // The reader counts the records it could not read for the whole volume: every walk says the
  // same number, or a larger one once it has read further.
  totals.unreadable = rootLosses.unreadableRecords;
  {
    TextCopyReporter reporter(options, totals);
    if (rootReadError) reporter.tellError(kErrorReadingFolder);
    for (const Job& job : items) {
      DynString folder(kDestinationRoot);
      if (!job.folder.empty()) {
        // The deep scan's folders are named here, not by the disk; DOS mode takes 8.3 forms.
        std::filesystem::path host(args.to);
        for (const std::string& part : {std::string(kDeepScanFolder),
                                        job.folder.substr(job.folder.find('/') + 1)}) {
          const std::string name = copyNameMode() == NameMode::longNames
                                       ? part
                                       : safeDosName(DynString(part)).str();
          host /= name;
          folder.append(name).append('\\');
        }
        std::filesystem::create_directories(host, ec);
      }
      recoverItem(*job.reader, job.item, folder, options, reporter, totals);
      totals.unreadable = std::max(totals.unreadable, job.reader->unreadableRecords());
    }
  }
  if (totals.unreadable > rootLosses.unreadableRecords)
    cliNote(unreadableRecordsNote(totals.unreadable));
  if (const std::string note = fs.checksumNote(); !note.empty()) cliNote(note);
  const uint32_t unusable = fs.unusableEntriesMet();
  if (unusable != 0)
    cliNote(std::to_string(unusable) + " entry set(s) could not be used; their items are missing");
  if (totals.full)
    cliError("the copy stopped because the destination is full; " +
             std::to_string(totals.notTried) +
             (totals.notTried == 1 ? " file was not tried" : " files were not tried"));
  std::fprintf(stderr, "korvedan: %s\n", recoverSummary(totals).c_str());
  return totals.partial() || unusable != 0 ? kCliPartial : kCliOk;
}

}  // namespace kv
