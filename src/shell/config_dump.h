// The hardware configuration dump: the whole view of the disks (drive table, partition tables,
// logical drive table) followed by the sectors behind it (every MBR, every logical drive's boot
// sector and backup boot sector, and for NTFS the first records of the MFT and of its mirror),
// written as one file on the floppy for support.
#pragma once

#include <cstdint>
#include <vector>

#include "base/dyn_string.h"

namespace kv {

inline constexpr const char* kConfigDumpPath = "A:\\TEST_HDD.DAT";
// Sectors copied from the start of the MFT and of the MFT mirror of an NTFS drive.
inline constexpr uint32_t kDumpMftSectors = 8;

// The file services the dump writes through; the shell connects them to dosCreateFile, dosWrite
// and dosClose. Unconnected services make the dump fail with its error text.
struct DumpFileServices {
  uint16_t (*createFile)(const DynString& path) = nullptr;  // handle, 0 on failure
  uint8_t (*write)(uint16_t handle, const void* buffer, uint16_t count) = nullptr;  // 0 = all
  void (*close)(uint16_t handle) = nullptr;
};
extern DumpFileServices configDumpFiles;

// The file's bytes: 150 bytes of drive records, 384 of partition tables, 416 of logical drive
// records, then the sector blocks (512 FFh bytes for a sector that could not be read). Reads the
// disks through readPhysicalSector and readLogicalSector; expects the logical drive table built.
std::vector<uint8_t> buildConfigurationDump();

// The exit status when the dump's folder lies on a disk being examined and nothing was written.
inline constexpr int kDumpNotWritten = 2;

// Creates kConfigDumpPath, writes the dump into it and prints the outcome through DOS. Refuses
// (kDumpNotWritten) when A: lies on a disk being examined, unless --allow-same-disk was given;
// 0 otherwise.
int writeConfigurationDump();

// The sector of a logical drive slot whose copy fills its backup block: sector 6 for FAT32, the
// length raised to a whole number of tracks less one for NTFS, 0 (no backup) otherwise.
uint64_t dumpBackupSector(uint8_t slot);

}  // namespace kv
