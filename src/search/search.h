// Search of a volume by name or by a DOS mask with "*" and "?": the mask dialog, the matcher,
// the progress window and the result box shown for each match. The walk over the volume is the
// reader's searchVolume; this module supplies the callback it reports to.
#pragma once

#include <cstdint>

#include "base/dyn_string.h"
#include "fs/file_system.h"

namespace kv {

// The longest mask the dialog holds.
inline constexpr uint16_t kSearchMaskLength = 36;

// The last mask typed; it lives for the whole run so the next search starts with it.
extern DynString searchMask;

// The mask dialog. Returns the typed text, or "" on Esc.
DynString inputSearchMask(const DynString& initial);

// DOS-style match of a name against a mask: base and extension (split at the first ".") are
// compared separately; a "*" ends its part of the mask, "?" stands for one character, and a
// missing part of the mask is "*". An empty name never matches; an empty mask matches any name.
bool matchesMask(const DynString& name, const DynString& mask);

// Asks for a mask, walks the volume through `fs.searchVolume` and shows each match until the
// user picks one with Enter (true: `parentRef` and `path` name the folder that holds it) or ends
// the search (false: both are left as they were).
bool searchDrive(FileSystem& fs, uint32_t& parentRef, DynString& path);

// The search of the Drives list: searchDrive on the reader of the selected row
// (currentFileSystem); false when there is none.
bool runSearch(uint32_t& folderRef, DynString& path);

// The 40-character progress line of the search window: the folder being searched when the
// reader knows no percentage (progress above 100), otherwise a bar. Exposed for tests.
DynString searchProgressText(uint16_t progress, const DynString& path);

// The search mask back to empty (tests).
void resetSearchMask();

}  // namespace kv
