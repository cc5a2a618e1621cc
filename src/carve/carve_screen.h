// The screen's carving: the types to look for (all by default; Space toggles one), the
// destination dialog of copies, the copy's own windows for its questions and result, a progress window (what has been read,
// MB/s, time left, the files found per type and outcome; Esc stops and keeps what was written)
// and a closing message with the counts.
#pragma once

#include <vector>

#include "carve/carve_format.h"
#include "carve/volume_area.h"
#include "disk/sector_source.h"

namespace kv {

// The types dialog: false when it was left with Esc or with no type chosen; else `chosen` holds
// the types (empty for all of them).
bool chooseCarveTypes(std::vector<const CarveFormat*>& chosen);

// Carves `area` of `source` for the types the user chooses into a folder the user chooses.
void carveWithScreen(SectorSource& source, const VolumeArea& area);

}  // namespace kv
