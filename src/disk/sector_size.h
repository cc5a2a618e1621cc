// The sector size of a disk image, which unlike a block device cannot be asked: a host option
// gives it, or the image's own tables show it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "platform/host_bios_disk.h"
#include "platform/host_disk.h"

namespace kv {

// What the tables of an image read in 512-byte sectors show of its sector size: 4096 with the
// reason when they are those of a 4Kn disk, else 512 (and no reason).
struct SectorSizeFinding {
  uint32_t bytes = kSectorSize;
  std::string reason;  // "a GPT header at byte 4096", ...
};

// The bytes per sector a volume's first sector states: FAT and NTFS in their BPB field, exFAT
// as its shift; 0 when the sector holds no boot sector of these (no signature, or no such field
// of a plausible size).
uint32_t bootSectorBytesPerSector(std::span<const uint8_t> sector);

// 4096 when the image holds a GPT header ("EFI PART") at byte 4096 and none at byte 512, or
// when one of its MBR entries points, counted in 4096-byte sectors, at a boot sector that says
// 4096 bytes per sector while no volume lies where it points in 512-byte sectors.
SectorSizeFinding detectSectorSize(HostDisk& disk);

// Gives every hard disk image of `bios` the size its option names (`given`, by BIOS number) or
// else the size detected; the block devices keep their own. Returns an error text for a size
// given to a block device that has another one, else empty; each detected size other than 512
// is added to `notes` as a line for standard error.
std::string applySectorSizes(HostBiosDisk& bios, const std::map<uint8_t, uint32_t>& given,
                             std::string& notes);

}  // namespace kv
