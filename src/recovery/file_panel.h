// The file panel: the folder window in which the user browses a volume (existing and deleted
// items), previews files, and starts copying or unerasing a file or a whole folder.
#pragma once

#include <cstdint>
#include <string>

#include "base/dyn_string.h"
#include "fs/file_system.h"

namespace kv {

// Shows the open file of fs (size bytes, not 0) under title; the panel opens the file before and
// closes it after. The sector viewer's file view; tests may put another in (null shows nothing).
using FilePreview = void (*)(FileSystem& fs, const DynString& title, uint64_t size);
extern FilePreview filePreview;

// Ctrl+R in the panel: files back by their contents from the free space of fs's volume (as far as
// its source bounds it, else volumeSectors). The shell puts in the carving; null does nothing.
using PanelCarve = void (*)(FileSystem& fs, uint64_t volumeSectors);
extern PanelCarve panelCarve;

// Runs the panel on fs, starting in folder folderRef whose path below the root is path (each
// level followed by "\", empty for the root). letter is shown in the path ("?" for a partition
// without a letter); driveMask lists the DOS drives offered as destinations (bit n = A: + n).
// Returns when the user presses Esc; does nothing when fs is not valid. volumeName names the
// folder a copy of the whole volume ("<< ROOT >>") is offered under ("ROOT" when empty).
// longPath is path with the volume's own names (UTF-8), which the long-name view shows; empty,
// path stands for it. rootPath, when given, is shown between the letter and the root (a tree of
// the deep scan: "!!! FOUND BY DEEP SCAN !!!\MFT_32\"); such a panel offers no deep scan of its
// own. Ctrl+D on any other panel runs the deep scan of fs's volume (recovery/deep_scan_screen.h):
// as far as fs's source bounds it, else volumeSectors (0: to where reads stop).
void runFilePanel(FileSystem& fs, char letter, uint32_t folderRef, const DynString& path,
                  uint32_t driveMask, const DynString& volumeName = DynString(),
                  const std::string& longPath = std::string(),
                  const DynString& rootPath = DynString(), uint64_t volumeSectors = 0);

// The text of the panel's key bar (56 characters with its "~" markers) for the given mode and the
// item under the cursor. The copy key is offered only for an item that can be copied (canCopy:
// not ".", ".." or the folder of lost items, which has no name to copy under).
// On "<< ROOT >>" (onRoot) the bar offers the copy of the whole volume instead.
DynString filePanelKeyBar(bool dosNames, bool onFolder, bool onDeleted, bool canCopy = true,
                          bool onRoot = false);

// The key bar while items are marked: the marking keys and the copy of the marked set.
DynString filePanelMarksKeyBar();

// The name offered for an item copied or unerased from the panel: its restoredShortName (a
// deleted entry's E5h first byte restored as the reader names it), made safe as one path
// component.
// Empty for an item that cannot be copied (no name, "." or "..").
DynString copyNameOf(const FolderListing& listing, uint16_t index);

}  // namespace kv
