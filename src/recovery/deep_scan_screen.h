// The screen's deep scan: a progress window over runDeepScan (the share read, the file records
// found; Esc stops and keeps what was found), then a chooser of the trees it rebuilt, whose
// Enter opens a tree in the file panel as a volume of its own, under the deep scan's folder.
#pragma once

#include <cstdint>

#include "base/dyn_string.h"
#include "disk/sector_source.h"
#include "fs/file_system.h"
#include "recovery/deep_scan.h"

namespace kv {

// A chooser row: "MFT_32            NTFS        152 files".
DynString deepTreeRow(const DeepTree& tree);

// Scans `volumeSectors` of `source` (0: to its end) with the progress window, `live` (may be
// null) leaving out what the volume shows now, and offers the trees found. `letter` is the
// volume's drive letter ("?" without one), shown in the panel's path before the deep scan's
// folder; driveMask lists the destinations, as for the panel.
void deepScanWithScreen(SectorSource& source, uint64_t volumeSectors, FileSystem* live,
                        char letter, uint32_t driveMask);

}  // namespace kv
