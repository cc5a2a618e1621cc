// The host steps every way into korvedan takes, the screen's and the subcommands' alike: the
// host disks installed from the parsed host options, their geometry, the folders behind DOS
// letters; and, at the end, all of it given back.
#pragma once

#include <string>

#include "platform/host_options.h"

namespace kv {

// Installs the host disks of `options` (read-only), gives each hard disk image the sector size
// --sector-size names or its tables show (told on standard error), gives the disks no
// --geometry names the sectors per track their partitions call for, and maps the --drive
// folders. "" on success,
// else the complete message of why the disks could not be installed. Whether any disk is there
// to examine is for the caller to ask (anyInstalledHostDisk), each way tells it in its words.
std::string startHost(const HostOptions& options);

// Closes the DOS handles and drive map and releases the host disks.
void stopHost();

}  // namespace kv
