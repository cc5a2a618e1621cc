// The sectors per track of a host hard disk that was given no geometry, found from the disk's own
// layout and handed to the BIOS layer before anything asks 48h.
#pragma once

#include <cstdint>

#include "platform/host_bios_disk.h"
#include "platform/host_disk.h"

namespace kv {

// The largest of 2048, 63 and 1 that divides the first sector of every partition in the MBR and
// in the extended chains. GPT protective entries (type EEh) are not partitions of their own and
// are left out. A disk with no partition at all (or no MBR signature) gets 63 when sector 63
// holds a FAT or NTFS boot sector or sector 69 a FAT32 one (the first volume of a
// cylinder-aligned disk whose table was wiped), and 2048 otherwise.
uint32_t alignmentSectorsPerTrack(HostDisk& disk);

// Sets the rule's sectors per track on every hard disk of `bios` that still needs them (a disk
// given a geometry keeps it).
void applyAlignmentGeometry(HostBiosDisk& bios);

}  // namespace kv
