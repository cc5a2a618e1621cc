// The screens of the search of a volume by name or by a DOS mask with "*" and "?": the mask
// dialog, the progress window and the result box shown for each match. The search itself is the
// engine of search_engine.h, which reports to these screens.
#pragma once

#include <cstdint>
#include <string>

#include "base/dyn_string.h"
#include "fs/file_system.h"
#include "search/search_engine.h"

namespace kv {

// The longest mask the dialog holds.
inline constexpr uint16_t kSearchMaskLength = 36;

// The last mask typed; it lives for the whole run so the next search starts with it.
extern DynString searchMask;

// The mask dialog. Returns the typed text, or "" on Esc.
DynString inputSearchMask(const DynString& initial);

// Asks for a mask, searches the volume of `fs` for it and shows each match until the
// user picks one with Enter (true: `parentRef` and `path` name the folder that holds it) or ends
// the search (false: both are left as they were). On a Unicode screen longPath, when given,
// receives the path with the volume's own names.
bool searchDrive(FileSystem& fs, uint32_t& parentRef, DynString& path,
                 std::string* longPath = nullptr);

// The 40-character progress line of the search window: the folder being searched when the
// reader knows no percentage (progress above 100), otherwise a bar. Exposed for tests.
DynString searchProgressText(uint16_t progress, const DynString& path);

// The search mask back to empty (tests).
void resetSearchMask();

}  // namespace kv
