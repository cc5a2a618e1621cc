// korvedan ls: the folders of a volume as the file panel lists them.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_commands.h"
#include "cli/cli_deep.h"
#include "cli/cli_session.h"
#include "cli/cli_volume.h"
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

uint64_t sizeOf(const TreeItem& t) { return t.isFolder() ? 0 : t.item.size; }

nlohmann::json jsonOf(const LsRow& r, StoredTime stored) {
  const TreeItem& t = r.t;
  nlohmann::json o;
  o["path"] = t.path;
  o["name"] = t.name;
  o["short_name"] = t.shortName;
  o["type"] = t.isFolder() ? "dir" : "file";
  o["deleted"] = t.deleted();
  o["compressed"] = t.compressed();
  o["damaged"] = t.damaged();
  o["size"] = sizeOf(t);
  o["attributes"] = hasOwnFields(r) ? attributeLetters(t.item.attributes) : "";
  const std::string mtime = hasOwnFields(r) ? isoTimeText(t.item, stored) : "";
  o["mtime"] = mtime.empty() ? nlohmann::json(nullptr) : nlohmann::json(mtime);
  // The folder of lost items is no record of the volume: it has no reference.
  o["ref"] = hasOwnFields(r) ? nlohmann::json(itemReference(t.item)) : nlohmann::json(nullptr);
  if (r.deep) o["found_by"] = "deep-scan";
  return o;
}

}  // namespace

int runLsCommand(const CliArgs& args) {
  if (args.positional.empty() || args.positional.size() > 2) {
    cliError("ls needs DRIVE and at most one PATH (see korvedan ls --help)");
    return kCliUsage;
  }
  OpenVolume volume;
  if (int status = openVolumeArg(args.positional[0], volume, true); status != kCliOk) return status;
  FileSystem& fs = *volume.fs;

  std::vector<LsRow> items;
  bool deepRows = false;  // rows kept now come from the deep scan's trees
  auto keep = [&items, &deepRows](const TreeItem& t) {
    items.push_back({t, deepRows, false});
    return true;
  };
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
  // Lists `path` of reader `reader` as ls lists a volume's folder (the walk's paths start at
  // `prefix`); kCliOk, or the status of a path that leads nowhere.
  auto listPath = [&](FileSystem& reader, const std::string& inside,
                      const std::string& prefix) -> int {
    std::string error;
    std::optional<TreeItem> start = findItem(reader, inside, error);
    if (!error.empty()) {
      cliError(error);
      return kCliUsage;
    }
    // A read error in the folder listed leaves it listed in part: status 1, as for a damaged
    // one. So do items lost to read errors anywhere in the walk.
    if (!start) {
      readWhole &= walkVolumeTree(reader, 0, false, prefix, args.recursive, args.deleted, keep,
                                  &losses);
    } else if (!start->isFolder()) {
      if (!prefix.empty()) start->path = prefix + "/" + start->path;
      keep(*start);
    } else {
      if (reader.isFolderIntact(start->item.ref) == 0) {
        cliError("/" + start->path + ": folder is overwritten or damaged");
        return kCliPartial;
      }
      readWhole &= walkVolumeTree(reader, start->item.ref, start->deleted(),
                                  prefix.empty() ? start->path : prefix + "/" + start->path,
                                  args.recursive, args.deleted, keep, &losses);
    }
    return kCliOk;
  };
  // The deep scan's trees, as folders beside the root's items (or below the deep folder).
  auto listTrees = [&](bool withFolder) {
    deepRows = true;
    if (withFolder) items.push_back({deepFolderRow(kDeepScanFolder, kDeepScanFolder, 0), true, true});
    if (!withFolder || args.recursive) {
      for (DeepTree& tree : scan.trees) {
        items.push_back({deepFolderRow(deepTreePath(tree), tree.name, withFolder ? 1 : 0), true,
                         true});
        if (args.recursive) listPath(*tree.fs, "", deepTreePath(tree));
      }
    }
  };
  if (into.tree != nullptr) {
    deepRows = true;
    if (int status = listPath(*into.tree->fs, into.rest, deepTreePath(*into.tree));
        status != kCliOk)
      return status;
  } else if (into.deep) {
    listTrees(false);
  } else {
    if (int status = listPath(fs, path, ""); status != kCliOk) return status;
    if (args.deep && path.empty()) listTrees(true);
  }
  if (losses.readError || losses.unreadableRecords != 0 || losses.unusableEntries != 0)
    readWhole = false;

  if (args.json) {
    nlohmann::json out = nlohmann::json::array();
    const StoredTime stored =
        fs.storesUtcTimes() ? StoredTime::utc : StoredTime::local;
    for (const LsRow& r : items) out.push_back(jsonOf(r, stored));
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return readWhole ? kCliOk : kCliPartial;
  }
  TextTable table({"D", "TYPE", "SIZE", "ATTRIB", "DATE", "TIME", "REF", "8.3 NAME", "PATH"},
                  {false, false, true, false, false, false, true, false, false});
  for (const LsRow& r : items) {
    const TreeItem& t = r.t;
    std::string when = hasOwnFields(r) ? dosDateTimeText(t.item.date, t.item.time) : "";
    // "*" deleted, "!" listed from a damaged entry.
    table.add({std::string(t.deleted() ? "*" : "") + (t.damaged() ? "!" : ""), t.isFolder() ? "dir" : "file",
               t.isFolder() ? "" : std::to_string(t.item.size),
               hasOwnFields(r) ? attributeLetters(t.item.attributes) : "",
               when.empty() ? "" : when.substr(0, 10), when.empty() ? "" : when.substr(11),
               hasOwnFields(r) ? std::to_string(itemReference(t.item)) : "-", t.shortName,
               t.path});
  }
  std::fputs(table.text().c_str(), stdout);
  return readWhole ? kCliOk : kCliPartial;
}

}  // namespace kv
