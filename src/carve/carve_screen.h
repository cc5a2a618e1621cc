// The screen's carving: the destination dialog of copies, a progress window (what has been read,
// MB/s, time left, the files found per type and outcome; Esc stops and keeps what was written)
// and a closing message with the counts.
#pragma once

#include "carve/volume_area.h"
#include "disk/sector_source.h"

namespace kv {

// Carves `area` of `source` (every format) into a folder the user chooses.
void carveWithScreen(SectorSource& source, const VolumeArea& area);

}  // namespace kv
