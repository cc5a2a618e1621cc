// The destination dialog "SAVE IN DOS REAL MODE": the user picks a DOS drive, a folder on it
// (optionally creating one) and, where allowed, edits the 8.3 name under which an item is written.
#pragma once

#include <cstdint>

#include <string>

#include "base/dyn_string.h"
#include "recovery/name_mode.h"

namespace kv {

// Focus positions of the dialog's controls.
enum DestinationFocus : uint8_t {
  focusOk = 0,
  focusCancel = 1,
  focusDrives = 2,
  focusFolders = 3,
  focusNewFolder = 4,
  focusName = 5,
};

// Shows the dialog over the drives set in driveMask (bit n = drive letter A: + n) and returns
// folder + "\" + name, or the empty string when the user cancels. nameEditable shows the
// "File name:" field with name in it and accepts only an 8.3 name; otherwise name is kept as it
// is and the field is hidden.
// `toggle`, when given, is a choice shown on the dialog's mode line and switched by its key (the
// image's holes).
struct DestinationToggle {
  bool* value;
  const char* onText;   // the line while *value is true (at most 38 characters)
  const char* offText;  // and while it is false
  uint16_t key;
};
DynString chooseDestination(const DynString& name, bool nameEditable, uint32_t driveMask,
                            const DestinationToggle* toggle = nullptr);

// The dialog for a group of items that keep their own names, with the name mode shown and
// switched as in chooseCopyDestination: returns the chosen folder itself (no trailing "\"), or
// the empty string when the user cancels.
DynString chooseDestinationFolder(uint32_t driveMask);

// The dialog opens on the drive and folder last accepted since the program started (when that
// drive is still offered and the folder still exists). Forgets them (tests).
void resetDestinationMemory();
// The dialog of copies and unerases: the same, with the name mode shown beside the name and
// switched by Ctrl+N. In DOS mode it is chooseDestination over `dosName`. In long-name mode the
// folder list shows and enters folders of any name, the result is a long-name path (UTF-8
// components, see LongNamePaths) ending in `longName`, and the name field holds `longName` and
// takes any name of up to 255 bytes of UTF-8 ("/", "\", "." and ".." refused). The mode chosen
// is the copy engine's name mode (setCopyNameMode): every later copy follows it, and the next
// dialog opens in it.
DynString chooseCopyDestination(const DynString& dosName, const std::string& longName,
                                bool nameEditable, uint32_t driveMask);

// The switch of the name mode in the copy dialog.
inline constexpr uint16_t kNameModeKey = 14;  // Ctrl+N

}  // namespace kv
