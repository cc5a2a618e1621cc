// Copies of many items at once, built on the copy engine: a set of items from one or more
// listing pages (the file panel's marked items), a whole folder tree given by its reference
// (the root: the whole volume), and, for either, only what was deleted. One destination folder
// takes them all, at most one question decides what happens to files that already exist there,
// and one result ends the command. The same functions serve the panel and the command line.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/dyn_string.h"
#include "base/folder_item.h"
#include "fs/file_system.h"
#include "recovery/copy_engine.h"

namespace kv {

// What the command reports when a folder cannot be listed whole.
inline constexpr char kErrorReadingFolder[] = "Error reading folder structure.";

struct CopyItemsOptions {
  // Only deleted files, and everything below a deleted folder; the live folders that lead to
  // them are re-created on the way (and only those), so the tree keeps its shape.
  bool deletedOnly = false;
  // Small files are made by writer threads while the walk reads on (CopyCommand::handOver).
  bool handOver = true;
};

// What one command did, as its result reports it.
struct CopyOutcome {
  uint32_t restored = 0;    // files written completely
  uint32_t seen = 0;        // files taken on (in deleted-only mode: the deleted files found)
  uint32_t skipped = 0;     // files left alone because they existed (the No answer)
  uint32_t incomplete = 0;  // files left partly written
  bool cancelled = false;   // no folder chosen, the replace question answered with Esc, or the
                            // destination folder could not be made: nothing was written
  bool stopped = false;     // the user stopped the command part way (Esc, Exit)
};

// The item's 8.3 name ("NAME.EXT", code page 437) with a deleted entry's E5h first byte given
// the character the reader named it with (FolderItem::firstChar: the letter its long name's
// checksum restores), or "_" when the reader gave none. The walk names what lies below a
// folder by the same rule, so an item has one 8.3 name wherever it is copied from.
DynString restoredShortName(const FolderItem& item);

// The name an item is written under in the destination folder: its restoredShortName made safe
// as one path component. Empty for an item that cannot be copied: no name, ".", "..", the folder of lost
// items.
DynString copyItemName(const FolderItem& item);

// Copies `items` into the DOS folder `folder` (created when missing): files by their data,
// folders with everything below them; the folder of lost items (NTFS) as "!UNASSIGNED!", with a
// folder for each lost parent and what is known to have been in it. When any of them exists there already, one question
// (askReplaceFolder) decides for every existing file of the command; Esc there copies nothing.
// Errors ask whether to go on, as in a folder copy. Ends with reporter.result. An empty folder
// does nothing (cancelled).
CopyOutcome copyItems(FileSystem& fs, std::span<const FolderItem> items, const DynString& folder,
                      const CopyItemsOptions& options, CopyReporter& reporter);

// Every item of the folder `ref` (0 = the root), page after page, as readFolder lists it, less
// the "." and ".." links (the folder of lost items of an NTFS root stays). The reader's listing
// is left holding the last page read. False when a page could not be read (what was read before
// it is kept).
bool listFolderItems(FileSystem& fs, uint32_t ref, std::vector<FolderItem>& items);

// The whole tree of the folder `ref` (0 = the root: the whole volume) into the DOS folder
// `folder`, whose content it becomes: copyItems over listFolderItems. A folder that cannot be
// listed is reported ("Error reading folder structure.") and what could be listed is copied.
CopyOutcome copyFolderTree(FileSystem& fs, uint32_t ref, const DynString& folder,
                           const CopyItemsOptions& options, CopyReporter& reporter);

}  // namespace kv
