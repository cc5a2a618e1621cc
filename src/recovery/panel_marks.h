// The marked items of the file panel: kept per page and row of the folder shown, so that they
// stay while the user pages through the folder or switches the name mode, and each kept with its
// item, so that a copy of the marked set needs no page read again. Entering another folder
// forgets them.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dyn_string.h"
#include "base/folder_item.h"
#include "search/search_engine.h"

namespace kv {

class PanelMarks {
 public:
  // An item that can be marked: one with a name to copy under (not ".", ".." or the folder of
  // lost items).
  static bool markable(const FolderItem& item);
  // A DOS mask ("*" and "?") against the item's 8.3 name or its long name, letters compared as
  // `fold` folds them (the volume's case rule, as a search by mask has it).
  static bool matches(const FolderItem& item, const DynString& mask, const MaskFold& fold);
  // The same for a UTF-8 mask (a Unicode screen's): the name as the volume holds it and the 8.3
  // name matched as the search matches names (matchesMaskUtf8: simple upper-casing, then the
  // reader's fold).
  static bool matchesUtf8(const FolderItem& item, std::string_view mask, const FileSystem& fs);

  bool isMarked(int page, uint16_t row) const { return marks_.count({page, row}) != 0; }
  void set(int page, uint16_t row, const FolderItem& item, bool marked);
  void toggle(int page, uint16_t row, const FolderItem& item) {
    set(page, row, item, !isMarked(page, row));
  }
  void clear() { marks_.clear(); }
  bool empty() const { return marks_.empty(); }
  size_t count() const { return marks_.size(); }
  // Bytes of the marked files (a folder counts no bytes of its own).
  uint64_t bytes() const;
  // The marked items, in page and row order.
  std::vector<FolderItem> items() const;
  // What the panel's path line says: "N marked, B bytes" (B in Kb, Mb or Gb from 100 MB on),
  // empty without marks.
  DynString summary() const;

 private:
  std::map<std::pair<int, uint16_t>, FolderItem> marks_;
};

// Asks for a DOS mask in a small box titled `title` (the mask offered first, selected, is
// `initial`); the empty string on Esc. On a Unicode screen the mask is UTF-8 and may hold any
// character.
DynString inputMarkMask(const DynString& title, const DynString& initial);

}  // namespace kv
