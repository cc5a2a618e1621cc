// The folder listing as the file panel shows it: the panel row of an item and the sort order of a
// page.
#pragma once

#include <cstdint>
#include <string>

#include "base/dyn_string.h"
#include "base/folder_item.h"

namespace kv {

// The 52-character panel row of item i (or the empty row when i >= count).
DynString formatItemRow(const FolderListing& listing, uint16_t i, bool dosNames);
// The attribute column of a row: "ACVSHR", each letter "." when its bit is clear.
std::string attributeLetters(uint8_t attributes);
// Folders before files, then by short name; "." and ".." keep their places.
void sortListing(FolderListing& listing);

}  // namespace kv
