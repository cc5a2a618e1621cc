// korvedan ls: the folders of a volume as the file panel lists them.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_commands.h"
#include "cli/cli_session.h"
#include "cli/cli_volume.h"
#include "cli/text_table.h"
#include "cli/volume_tree.h"
#include "recovery/folder_listing.h"

namespace kv {

namespace {

// The folder of lost items has no size, time or attributes of its own.
bool hasOwnFields(const TreeItem& t) { return !t.item.unassigned(); }

uint64_t sizeOf(const TreeItem& t) { return t.isFolder() ? 0 : t.item.size; }

nlohmann::json jsonOf(const TreeItem& t, StoredTime stored) {
  nlohmann::json o;
  o["path"] = t.path;
  o["name"] = t.name;
  o["short_name"] = t.shortName;
  o["type"] = t.isFolder() ? "dir" : "file";
  o["deleted"] = t.deleted();
  o["compressed"] = t.compressed();
  o["damaged"] = t.damaged();
  o["size"] = sizeOf(t);
  o["attributes"] = hasOwnFields(t) ? attributeLetters(t.item.attributes) : "";
  const std::string mtime = hasOwnFields(t) ? isoTimeText(t.item, stored) : "";
  o["mtime"] = mtime.empty() ? nlohmann::json(nullptr) : nlohmann::json(mtime);
  // The folder of lost items is no record of the volume: it has no reference.
  o["ref"] = hasOwnFields(t) ? nlohmann::json(itemReference(t.item)) : nlohmann::json(nullptr);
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

  std::vector<TreeItem> items;
  auto keep = [&items](const TreeItem& t) {
    items.push_back(t);
    return true;
  };
  const std::string path = args.positional.size() > 1 ? args.positional[1] : "";
  std::string error;
  std::optional<TreeItem> start = findItem(fs, path, error);
  if (!error.empty()) {
    cliError(error);
    return kCliUsage;
  }
  // A read error in the folder listed leaves it listed in part: status 1, as for a damaged one.
  // So do items lost to read errors anywhere in the walk.
  bool readWhole = true;
  WalkLosses losses;
  if (!start) {
    readWhole = walkVolumeTree(fs, 0, false, "", args.recursive, args.deleted, keep, &losses);
  } else if (!start->isFolder()) {
    items.push_back(*start);
  } else {
    if (fs.isFolderIntact(start->item.ref) == 0) {
      cliError("/" + start->path + ": folder is overwritten or damaged");
      return kCliPartial;
    }
    readWhole = walkVolumeTree(fs, start->item.ref, start->deleted(), start->path,
                               args.recursive, args.deleted, keep, &losses);
  }
  if (losses.readError || losses.unreadableRecords != 0 || losses.unusableEntries != 0)
    readWhole = false;

  if (args.json) {
    nlohmann::json out = nlohmann::json::array();
    const StoredTime stored =
        fs.storesUtcTimes() ? StoredTime::utc : StoredTime::local;
    for (const TreeItem& t : items) out.push_back(jsonOf(t, stored));
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return readWhole ? kCliOk : kCliPartial;
  }
  TextTable table({"D", "TYPE", "SIZE", "ATTRIB", "DATE", "TIME", "REF", "8.3 NAME", "PATH"},
                  {false, false, true, false, false, false, true, false, false});
  for (const TreeItem& t : items) {
    std::string when = hasOwnFields(t) ? dosDateTimeText(t.item.date, t.item.time) : "";
    // "*" deleted, "!" listed from a damaged entry.
    table.add({std::string(t.deleted() ? "*" : "") + (t.damaged() ? "!" : ""), t.isFolder() ? "dir" : "file",
               t.isFolder() ? "" : std::to_string(t.item.size),
               hasOwnFields(t) ? attributeLetters(t.item.attributes) : "",
               when.empty() ? "" : when.substr(0, 10), when.empty() ? "" : when.substr(11),
               hasOwnFields(t) ? std::to_string(itemReference(t.item)) : "-", t.shortName,
               t.path});
  }
  std::fputs(table.text().c_str(), stdout);
  return readWhole ? kCliOk : kCliPartial;
}

}  // namespace kv
