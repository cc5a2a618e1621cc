#include "cli/volume_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>

#include "base/conversions.h"
#include "base/cp437.h"
#include "cli/cli_session.h"
#include "fs/ntfs_file_system.h"
#include "recovery/copy_items.h"
#include "recovery/folder_listing.h"

namespace kv {

namespace {

// A folder of more pages than this is cut short (256 items a page: about a million items).
constexpr uint16_t kMaxFolderPages = 4096;

std::string trimmed(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// The 8.3 name with a deleted entry's first byte restored as the copy names it.
std::string shortNameOf(const FolderListing& listing, uint16_t i) {
  const FolderItem& item = listing.items[i];
  if (item.unassigned()) return "";
  return cp437ToUtf8(restoredShortName(item).str());
}

// The volume's own name: its whole Unicode name when the reader gives one, else the long name
// of the listing, else the 8.3 name. The NTFS folder of lost items and the rows of lost parents
// in it are no items of the volume: they take the names recover and the panel's copy write them
// under ("!UNASSIGNED!", "000001AA.$$$"), not the screen's labels ("!!! UNASSIGNED !!!",
// "ParentID = 0x000001AA"), so that a path ls prints is where the file lands.
std::string longNameOf(const FolderListing& listing, uint16_t i, const std::string& shortName,
                       bool inLostItems) {
  const FolderItem& item = listing.items[i];
  if (item.unassigned()) return kUnassignedName;
  if (!item.unicodeName.empty()) return utf16ToUtf8(item.unicodeName);
  if (inLostItems) return shortName;
  std::string lng = trimmed(item.longName.data(), item.longName.size());
  if (!lng.empty()) return cp437ToUtf8(lng);
  return shortName;
}

// A path component: the name with any "/" (which no sound volume holds) as "_".
std::string pathComponent(const std::string& name) {
  std::string c = name;
  for (char& ch : c)
    if (ch == '/') ch = '_';
  return c.empty() ? "_" : c;
}

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// True when a path component names the item by its 8.3 name, in any case. The first character
// of a deleted FAT entry is the reader's guess: "_" or "?" in its place matches any.
bool matchesShortName(const TreeItem& t, const std::string& component) {
  if (t.shortName.empty()) return false;
  if (sameNoCase(t.shortName, component)) return true;
  if (t.item.firstChar == 0 || component.empty() || (component[0] != '_' && component[0] != '?'))
    return false;
  // The name's first character may take more than one byte in UTF-8.
  size_t rest = 1;
  while (rest < t.shortName.size() && (static_cast<uint8_t>(t.shortName[rest]) & 0xC0) == 0x80)
    ++rest;
  return sameNoCase(std::string_view(t.shortName).substr(rest),
                    std::string_view(component).substr(1));
}

}  // namespace

std::vector<TreeItem> readWholeFolder(FileSystem& fs, uint32_t ref, bool deleted,
                                      const std::string& parentPath, uint32_t depth,
                                      FolderReadNotes& notes) {
  std::vector<TreeItem> items;
  FolderListing& listing = fs.folderListing();
  for (uint16_t page = 0; page < kMaxFolderPages; ++page) {
    uint8_t status = deleted ? fs.readDeletedFolder(ref, page) : fs.readFolder(ref, page);
    // The reader counts a folder's unreadable records from its start: the last page's count
    // is the folder's.
    notes.unreadableRecords = fs.unreadableRecords();
    notes.unusableEntries = fs.unusableEntries();
    sortListing(listing);
    for (uint16_t i = 0; i < listing.count; ++i) {
      if (listing.items[i].dotEntry()) continue;
      TreeItem t;
      t.item = listing.items[i];
      t.shortName = shortNameOf(listing, i);
      t.name = longNameOf(listing, i, t.shortName, deleted && ref == kNtfsUnassignedRef);
      t.path = (parentPath.empty() ? "" : parentPath + "/") + pathComponent(t.name);
      t.depth = depth;
      t.folderRef = ref;
      t.folderDeleted = deleted;
      t.page = page;
      t.index = i;
      items.push_back(std::move(t));
    }
    if (status == kFolderReadError) notes.readError = true;
    if (status != kFolderPageFull) break;
  }
  return items;
}

bool reloadPageOf(FileSystem& fs, const TreeItem& t) {
  if (t.folderDeleted)
    fs.readDeletedFolder(t.folderRef, t.page);
  else
    fs.readFolder(t.folderRef, t.page);
  FolderListing& listing = fs.folderListing();
  sortListing(listing);
  if (t.index >= listing.count) return false;
  const FolderItem& now = listing.items[t.index];
  return now.ref == t.item.ref && now.shortName == t.item.shortName &&
         now.attributes == t.item.attributes;
}

namespace {

struct Walk {
  FileSystem& fs;
  bool recursive;
  bool withDeleted;
  const std::function<bool(const TreeItem&)>& visit;
  bool quiet = false;  // a walk that only numbers the items says nothing
  bool startReadError = false;  // the folder the walk started in met a read error
  WalkLosses losses;
  std::set<std::pair<uint32_t, bool>> entered;

  void noteFolder(const std::string& path, const std::string& what) const {
    if (quiet) return;
    cliNote((path.empty() ? std::string("/") : "/" + path) + ": " + what);
  }

  // False when the visitor stopped the walk.
  bool folder(uint32_t ref, bool deleted, const std::string& path, uint32_t depth) {
    if (!entered.insert({ref, deleted}).second) {
      noteFolder(path, "reached a second time (the volume links folders into each other); not "
                       "listed again");
      return true;
    }
    FolderReadNotes notes;
    std::vector<TreeItem> items = readWholeFolder(fs, ref, deleted, path, depth, notes);
    if (notes.readError) {
      noteFolder(path, "error reading folder structure");
      losses.readError = true;
      if (depth == 0) startReadError = true;
    }
    losses.unreadableRecords = std::max(losses.unreadableRecords, notes.unreadableRecords);
    if (notes.unusableEntries) {
      losses.unusableEntries += notes.unusableEntries;
      noteFolder(path, std::to_string(notes.unusableEntries) +
                           " entry set(s) could not be used; their items are missing");
    }
    for (const TreeItem& t : items) {
      if (t.deleted() && !withDeleted) continue;
      if (!visit(t)) return false;
      if (!recursive || !t.isFolder()) continue;
      const uint32_t childRef = t.item.ref;
      if (depth + 1 >= kMaxFolderDepth) {
        noteFolder(t.path, "deeper than " + std::to_string(kMaxFolderDepth) +
                               " folders; not entered");
        continue;
      }
      if (fs.isFolderIntact(childRef) == 0) {
        noteFolder(t.path, "folder is overwritten or damaged; not entered");
        continue;
      }
      if (!folder(childRef, t.deleted(), t.path, depth + 1)) return false;
    }
    return true;
  }
};

}  // namespace

bool walkVolumeTree(FileSystem& fs, uint32_t ref, bool deleted, const std::string& path,
                    bool recursive, bool withDeleted,
                    const std::function<bool(const TreeItem&)>& visit, WalkLosses* losses,
                    bool quiet) {
  Walk walk{fs, recursive, withDeleted, visit, quiet, false, {}, {}};
  walk.folder(ref, deleted, path, 0);
  if (walk.losses.unreadableRecords != 0 && !walk.quiet)
    cliNote(unreadableRecordsNote(walk.losses.unreadableRecords));
  if (losses != nullptr) *losses = walk.losses;
  return !walk.startReadError;
}

std::string unreadableRecordsNote(uint32_t records) {
  return std::to_string(records) +
         (records == 1 ? " MFT record could not be read; its items may be missing"
                       : " MFT records could not be read; their items may be missing");
}

std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::optional<TreeItem> findItem(FileSystem& fs, const std::string& path, std::string& error) {
  const std::vector<std::string> parts = pathComponents(path);
  if (parts.empty()) return std::nullopt;
  uint32_t ref = 0;
  bool deleted = false;
  std::string sofar;
  std::optional<TreeItem> found;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (found && !found->isFolder()) {
      error = "/" + sofar + " is a file, not a folder";
      return std::nullopt;
    }
    FolderReadNotes notes;
    std::vector<TreeItem> items = readWholeFolder(fs, ref, deleted, sofar, static_cast<uint32_t>(k),
                                                  notes);
    // The item of that very name wins over one whose 8.3 name matches it in another case (case
    // twins of a POSIX namespace: "README.txt" is not "Readme.txt", whose 8.3 name is README.TXT);
    // a live item wins over a deleted one.
    std::optional<TreeItem> match, byShortName;
    for (const TreeItem& t : items) {
      std::string component = t.path.substr(t.path.rfind('/') + 1);
      std::optional<TreeItem>& slot = component == parts[k] ? match : byShortName;
      if (component != parts[k] && !matchesShortName(t, parts[k])) continue;
      if (!slot || (slot->deleted() && !t.deleted())) slot = t;
    }
    if (!match) match = byShortName;
    if (!match) {
      error = "no item /" + (sofar.empty() ? "" : sofar + "/") + parts[k];
      return std::nullopt;
    }
    if (k + 1 < parts.size() && match->isFolder() && fs.isFolderIntact(match->item.ref) == 0) {
      error = "/" + match->path + ": folder is overwritten or damaged";
      return std::nullopt;
    }
    found = match;
    sofar = match->path;
    ref = match->item.ref;
    deleted = match->deleted();
  }
  return found;
}

void numberItemsAsWholeWalk(FileSystem& fs) {
  const std::function<bool(const TreeItem&)> visit = [](const TreeItem&) { return true; };
  Walk walk{fs, true, true, visit, true, false, {}, {}};
  walk.folder(0, false, "", 0);
}

uint64_t itemReference(const FolderItem& item) {
  return item.entryPosition != 0 ? item.entryPosition : item.ref;
}

std::optional<TreeItem> findFileByRef(FileSystem& fs, uint64_t ref) {
  std::optional<TreeItem> live, gone;
  walkVolumeTree(fs, 0, false, "", true, true, [&](const TreeItem& t) {
    if (t.isFolder() || itemReference(t.item) != ref) return true;
    if (!t.deleted()) {
      live = t;
      return false;
    }
    if (!gone) gone = t;
    return true;
  });
  return live ? live : gone;
}

std::string dosDateTimeText(uint16_t date, uint16_t time) {
  if (date == 0) return "";
  // "YYYY-MM-DD HH:MM:SS", written digit by digit: a listing formats one per item.
  std::string text = "0000-00-00 00:00:00";
  auto put = [&text](size_t at, unsigned value, size_t digits) {
    for (size_t k = digits; k-- > 0; value /= 10) text[at + k] = static_cast<char>('0' + value % 10);
  };
  put(0, 1980u + (date >> 9), 4);
  put(5, (date >> 5) & 15u, 2);
  put(8, date & 31u, 2);
  put(11, time >> 11, 2);
  put(14, (time >> 5) & 63u, 2);
  put(17, (time & 31u) * 2, 2);
  return text;
}

std::string isoTimeText(const FolderItem& item, StoredTime stored) {
  std::string text = dosDateTimeText(item.date, item.time);
  if (text.empty()) return text;
  text[10] = 'T';
  if (stored == StoredTime::utc) return text + "Z";
  constexpr uint8_t kOffsetValid = 0x80;
  if ((item.utcOffset & kOffsetValid) == 0) return text;
  // Bits 0-6 are a two's-complement count of 15 minutes: -64 to 63.
  const int quarters = (item.utcOffset & 0x40) != 0 ? (item.utcOffset & 0x7F) - 128
                                                    : (item.utcOffset & 0x7F);
  const int minutes = quarters < 0 ? -quarters * 15 : quarters * 15;
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", quarters < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text + zone;
}

}  // namespace kv
