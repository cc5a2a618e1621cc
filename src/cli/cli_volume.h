// The DRIVE argument of ls, cat and recover, turned into an open volume.
#pragma once

#include <string>

#include "cli/cli_session.h"

namespace kv {

// Parses `text` as a DRIVE, finds its row and opens its reader. kCliOk with `volume` holding a
// valid reader, else kCliUsage with the message printed.
int openVolumeArg(const std::string& text, OpenVolume& volume);

}  // namespace kv
