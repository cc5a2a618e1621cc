// korvedan ls: the folders of a volume as the file panel lists them, each item written as the
// walk reaches it, so that a listing of any length is never held whole.
#include <cstdio>
#include <functional>

#include "cli/cli_commands.h"
#include "cli/cli_deep.h"
#include "cli/cli_session.h"
#include "cli/cli_volume.h"
#include "cli/json_stream.h"
#include "cli/text_table.h"
#include "cli/volume_tree.h"
#include "recovery/folder_listing.h"

namespace kv {

namespace {

// A row listed from the deep scan's trees, and the rows of its folders.
struct LsRow {
  TreeItem t;
  bool deep = false;
  bool synthetic = false;  // the deep scan's folder or a tree's folder: no record of the volume
};

// The folder of lost items and the deep scan's folders have no size, time or attributes.
bool hasOwnFields(const LsRow& r) { return !r.t.item.unassigned() && !r.synthetic; }

// "dir", "file", or what else the volume says the item is: "link", "device", "fifo", "socket".
std::string typeOf(const TreeItem& t) {
  if (t.isFolder()) return "dir";
  switch (t.item.kind) {
    case ItemKind::link:
      return "link";
    case ItemKind::device:
      return "device";
    case ItemKind::fifo:
      return "fifo";
    case ItemKind::socket:
      return "socket";
    case ItemKind::file:
      break;
  }
  return "file";
}

uint64_t sizeOf(const TreeItem& t) { return t.isFolder() ? 0 : t.item.size; }

// Keys in the order a JSON object sorts them, as the listing has always had them.
void writeJson(JsonArrayStream& out, const LsRow& r, StoredTime stored) {
  const TreeItem& t = r.t;
  out.beginObject();
  out.text("attributes", hasOwnFields(r) ? attributeLetters(t.item.attributes) : "");
  out.boolean("compressed", t.compressed());
  out.boolean("damaged", t.damaged());
  out.boolean("deleted", t.deleted());
  if (r.deep) out.text("found_by", "deep-scan");
  const std::string mtime = hasOwnFields(r) ? isoTimeText(t.item, stored) : "";
  if (mtime.empty())
    out.null("mtime");
  else
    out.text("mtime", mtime);
  out.text("name", t.name);
  out.text("path", t.path);
  // The folder of lost items is no record of the volume: it has no reference.
  if (hasOwnFields(r))
    out.number("ref", itemReference(t.item));
  else
    out.null("ref");
  out.text("short_name", t.shortName);
  out.number("size", sizeOf(t));
  if (t.item.kind == ItemKind::link) out.text("target", t.item.linkTarget);
  out.text("type", typeOf(t));
  out.endObject();
}

std::vector<std::string> tableRow(const LsRow& r) {
  const TreeItem& t = r.t;
  std::string when = hasOwnFields(r) ? dosDateTimeText(t.item.date, t.item.time) : "";
  // "*" deleted, "!" listed from a damaged entry.
  return {std::string(t.deleted() ? "*" : "") + (t.damaged() ? "!" : ""),
          typeOf(t),
          t.isFolder() ? "" : std::to_string(t.item.size),
          hasOwnFields(r) ? attributeLetters(t.item.attributes) : "",
          when.empty() ? "" : when.substr(0, 10),
          when.empty() ? "" : when.substr(11),
          hasOwnFields(r) ? std::to_string(itemReference(t.item)) : "-",
          t.shortName,
          t.item.kind == ItemKind::link ? t.path + " -> " + t.item.linkTarget : t.path};
}

// One pass over everything ls lists: each row goes to `emit` as the walk reaches it. The text
// table takes two (the first measures the columns), which say each thing once between them: the
// first the errors of the paths asked for, the last the walks' notes.
struct LsPass {
  std::function<void(const LsRow&)> emit;
  bool sayErrors = true;
  bool quietWalks = false;
};

}  // namespace

int runLsCommand(const CliArgs& args) {
  if (args.positional.empty() || args.positional.size() > 2) {
    cliError("ls needs DRIVE and at most one PATH (see korvedan ls --help)");
    return kCliUsage;
  }
  OpenVolume volume;
  if (int status = openVolumeArg(args.positional[0], volume, true); status != kCliOk) return status;
  FileSystem& fs = *volume.fs;

  const std::string path = args.positional.size() > 1 ? args.positional[1] : "";
  DeepScanResult scan;
  DeepPath into;
  if (args.deep) {
    scan = deepScanVolume(volume);
    std::string error;
    if (!splitDeepPath(scan, path, into, error)) {
      cliError(error);
      return kCliUsage;
    }
  }
  bool readWhole = true;
  WalkLosses losses;
  const LsPass* pass = nullptr;  // the pass being made
  bool deepRows = false;         // rows emitted now come from the deep scan's trees
  auto keep = [&pass, &deepRows](const TreeItem& t) {
    pass->emit({t, deepRows, false});
    return true;
  };
  // The losses of the pass that says the walks' notes.
  auto walkTree = [&](FileSystem& reader, uint32_t ref, bool deleted, const std::string& at) {
    WalkLosses lost;
    const bool whole = walkVolumeTree(reader, ref, deleted, at, args.recursive, args.deleted,
                                      keep, &lost, pass->quietWalks);
    if (pass->quietWalks) return;
    readWhole &= whole;
    losses.readError |= lost.readError;
    losses.unreadableRecords += lost.unreadableRecords;
    losses.unusableEntries += lost.unusableEntries;
  };
  // Lists `path` of reader `reader` as ls lists a volume's folder (the walk's paths start at
  // `prefix`); kCliOk, or the status of a path that leads nowhere.
  auto listPath = [&](FileSystem& reader, const std::string& inside,
                      const std::string& prefix) -> int {
    std::string error;
    std::optional<TreeItem> start = findItem(reader, inside, error);
    if (!error.empty()) {
      if (pass->sayErrors) cliError(error);
      return kCliUsage;
    }
    // A read error in the folder listed leaves it listed in part: status 1, as for a damaged
    // one. So do items lost to read errors anywhere in the walk.
    if (!start) {
      walkTree(reader, 0, false, prefix);
    } else if (!start->isFolder()) {
      if (!prefix.empty()) start->path = prefix + "/" + start->path;
      keep(*start);
    } else {
      if (reader.isFolderIntact(start->item.ref) == 0) {
        if (pass->sayErrors) cliError("/" + start->path + ": folder is overwritten or damaged");
        return kCliPartial;
      }
      walkTree(reader, start->item.ref, start->deleted(),
               prefix.empty() ? start->path : prefix + "/" + start->path);
    }
    return kCliOk;
  };
  // The deep scan's trees, as folders beside the root's items (or below the deep folder).
  auto listTrees = [&](bool withFolder) {
    deepRows = true;
    if (withFolder) pass->emit({deepFolderRow(kDeepScanFolder, kDeepScanFolder, 0), true, true});
    if (!withFolder || args.recursive) {
      for (DeepTree& tree : scan.trees) {
        pass->emit({deepFolderRow(deepTreePath(tree), tree.name, withFolder ? 1 : 0), true, true});
        if (args.recursive) listPath(*tree.fs, "", deepTreePath(tree));
      }
    }
  };
  // Everything asked for, through one pass; kCliOk, or the status of a path that leads nowhere.
  auto list = [&](const LsPass& p) -> int {
    pass = &p;
    deepRows = false;
    if (into.tree != nullptr) {
      deepRows = true;
      return listPath(*into.tree->fs, into.rest, deepTreePath(*into.tree));
    }
    if (into.deep) {
      listTrees(false);
      return kCliOk;
    }
    if (int status = listPath(fs, path, ""); status != kCliOk) return status;
    if (args.deep && path.empty()) listTrees(true);
    return kCliOk;
  };
  const auto finalStatus = [&] {
    if (losses.readError || losses.unreadableRecords != 0 || losses.unusableEntries != 0)
      readWhole = false;
    // A failed checksum hides nothing: it is said, and the status stays.
    if (const std::string note = fs.checksumNote(); !note.empty()) cliNote(note);
    return readWhole ? kCliOk : kCliPartial;
  };

  if (args.json) {
    const StoredTime stored = fs.storesUtcTimes() ? StoredTime::utc : StoredTime::local;
    JsonArrayStream out(stdout);
    if (int status = list({[&](const LsRow& r) { writeJson(out, r, stored); }}); status != kCliOk)
      return status;
    out.finish();
    return finalStatus();
  }
  // The columns are as wide as their widest cell: a first, silent pass measures every row and
  // the second writes them (the NTFS reader serves the second walk from its record cache).
  StreamedTable table({"D", "TYPE", "SIZE", "ATTRIB", "DATE", "TIME", "REF", "8.3 NAME", "PATH"},
                      {false, false, true, false, false, false, true, false, false});
  if (int status = list({[&](const LsRow& r) { table.measure(tableRow(r)); }, true, true});
      status != kCliOk)
    return status;
  std::fputs(table.headerLine().c_str(), stdout);
  list({[&](const LsRow& r) { std::fputs(table.line(tableRow(r)).c_str(), stdout); }, false,
        false});
  return finalStatus();
}

}  // namespace kv
