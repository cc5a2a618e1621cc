// A volume's folders as the file panel shows them, for the script subcommands: every page of a
// folder read as the panel reads it (readFolder, or readDeletedFolder inside a deleted folder),
// sorted as the panel sorts it, without the "." and ".." rows; the walk below a folder enters
// the folders the panel would enter; a path is found by its long names or its 8.3 names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/folder_item.h"
#include "fs/file_system.h"

namespace kv {

// One item of a folder, with where the panel shows it (so that the page can be read again and
// the item handed to the copy engine at its panel index).
struct TreeItem {
  FolderItem item;
  std::string path;       // long-name path from the root, "/"-separated, no leading "/"
  std::string name;       // the volume's own (long) name in UTF-8
  std::string shortName;  // the 8.3 name ("NAME.EXT"), a deleted entry's lost first letter
                          // restored as the panel does; "" for the folder of lost items
  uint32_t depth = 0;     // 0 for an item of the folder the walk started in
  uint32_t folderRef = 0;       // the folder it is listed in
  bool folderDeleted = false;   // that folder is read with readDeletedFolder
  uint16_t page = 0;            // the page of that folder it is on
  uint16_t index = 0;           // its index on the sorted page

  bool isFolder() const { return (item.attributes & kAttrFolder) != 0; }
  bool deleted() const { return (item.attributes & kAttrDeleted) != 0; }
  bool compressed() const { return (item.attributes & kAttrCompressed) != 0; }
  bool damaged() const { return item.damaged; }
};

// What a folder read found besides its items.
struct FolderReadNotes {
  bool readError = false;     // a page ended with a read error (what was read is listed)
  uint32_t unreadableRecords = 0;
  uint32_t unusableEntries = 0;  // entries naming items that could not be listed
};

// Every item of folder `ref` (read as deleted when `deleted`), page after page, in panel order.
// `parentPath` is the path of the folder ("" for the root). Leaves the last page read in the
// reader's listing.
std::vector<TreeItem> readWholeFolder(FileSystem& fs, uint32_t ref, bool deleted,
                                      const std::string& parentPath, uint32_t depth,
                                      FolderReadNotes& notes);

// Reads page `item.page` of the item's folder again and sorts it, so that the reader's listing
// holds the item at `item.index` (the copy engine takes a folder by its panel index).
bool reloadPageOf(FileSystem& fs, const TreeItem& item);

// What a walk of the volume's tree lost to read errors.
struct WalkLosses {
  bool readError = false;          // some folder met a read error (what was read is walked)
  uint32_t unreadableRecords = 0;  // file records that could not be read (said once)
  uint32_t unusableEntries = 0;    // entries naming items that could not be listed
};

// Walks below folder `ref`: each item is handed to `visit` (false stops the walk), and with
// `recursive` the folders that the panel can enter are walked at once after their own row.
// Deleted items are passed over unless `withDeleted`. A folder reached twice (a damaged volume
// that links folders into each other) and folders deeper than kMaxFolderDepth are not entered.
// Problems (read errors, damaged folders) go to standard error as notes, each folder's once;
// unreadable records, which the reader counts for the whole volume, are noted once at the end.
// False when the folder the walk starts in met a read error (what was read of it is walked).
// `losses`, when given, receives what the walk lost. A `quiet` walk writes no notes (a first
// pass over what a second one will say).
bool walkVolumeTree(FileSystem& fs, uint32_t ref, bool deleted, const std::string& path,
                    bool recursive, bool withDeleted,
                    const std::function<bool(const TreeItem&)>& visit,
                    WalkLosses* losses = nullptr, bool quiet = false);

// "8 MFT records could not be read; their items may be missing".
std::string unreadableRecordsNote(uint32_t records);

// The components of a "/"-separated path, empty ones left out.
std::vector<std::string> pathComponents(const std::string& path);

// The item at `path` ("/"-separated; each component matched against the long name exactly, or
// the 8.3 name in any case, where "_" or "?" stands for a deleted FAT entry's first character;
// a live item wins over a deleted one of the same name). nullopt
// with `error` set when there is none. An empty path (or "/") is the root: nullopt, no error.
std::optional<TreeItem> findItem(FileSystem& fs, const std::string& path, std::string& error);

// Walks the whole volume silently, for a reader that numbers its items as it first meets them
// (exFAT): afterwards every item has the number a whole walk gives it, whatever is read next, so
// the references ls shows are those cat --ref takes in another run.
void numberItemsAsWholeWalk(FileSystem& fs);

// The reference ls shows for an item and cat --ref takes: on FAT the byte position of its entry
// on the volume (its first cluster may be another entry's too), else the reader's ref (an NTFS
// MFT record, an exFAT item's number).
uint64_t itemReference(const FolderItem& item);

// The file with reference `ref` (itemReference) found walking the whole volume (live items
// first, then deleted ones, where a reader's refs repeat). The walk is numberItemsAsWholeWalk's,
// so on a reader that numbers its items as it meets them each item has its number by the time
// it is compared, walked first or not.
std::optional<TreeItem> findFileByRef(FileSystem& fs, uint64_t ref);

// DOS packed date and time as "YYYY-MM-DD HH:MM:SS"; "" for a zero date.
std::string dosDateTimeText(uint16_t date, uint16_t time);

// How a volume keeps its items' times: NTFS in UTC, FAT and exFAT as the local time of whoever
// wrote them (exFAT with the writer's offset from UTC where the entry says it).
enum class StoredTime { utc, local };

// An item's modification time in ISO 8601 form, saying its zone: "2026-12-24T01:48:00Z" for UTC,
// "2026-12-24T01:48:00" for a local time, "2026-12-24T01:48:00+02:00" for one with a valid exFAT
// offset; "" for a zero date.
std::string isoTimeText(const FolderItem& item, StoredTime stored);

}  // namespace kv
