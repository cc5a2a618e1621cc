// Partition data from MBR backup files at start-up (virtual restore), or none (ignore).
#pragma once

namespace kv {

// Fills the partition tables and the logical drive table for the disks whose restore or ignore
// flag is set, from their backup files; false (after printing why) when the run must stop.
bool loadMbrBackups();

}  // namespace kv
