// The DRIVE argument of ls, cat and recover, turned into an open volume.
#pragma once

#include <string>

#include "cli/cli_session.h"

namespace kv {

// Parses `text` as a DRIVE, finds its row and opens its reader. kCliOk with `volume` holding a
// valid reader, else kCliUsage with the message printed. With `stableRefs` the items of an
// exFAT volume are numbered as a whole walk numbers them (see numberItemsAsWholeWalk), for a
// command that shows references; the others need not read every folder first.
int openVolumeArg(const std::string& text, OpenVolume& volume, bool stableRefs);

}  // namespace kv
