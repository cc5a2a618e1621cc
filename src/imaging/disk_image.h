// Disk and drive images: the windowed form started from the Drives list (Ctrl+I) and the text
// form of the command line (-imageN=PATH).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/dyn_string.h"
#include "disk/sector_source.h"

namespace kv {

// Asks where the image goes: the destination dialog with the proposed name, editable, over the
// drives of dosDriveMask. Returns the full DOS path, or "" when the user cancels. Tests put a
// scripted answer here.
extern DynString (*chooseImageDestination)(const DynString& name, bool nameEditable);

// Image of hard disk `driveIndex` (2 to 5; other indexes do nothing): totalSectors physical
// sectors from sector 0, read through readPhysicalSector.
void createDiskImage(uint8_t driveIndex, uint32_t totalSectors);
// Image of a drive read through `source`: letterIndex 0 (A:) to 25 (Z:), or above 25 for a drive
// without a letter (a found partition); totalSectors the drive's sector count.
void createDriveImage(SectorSource& source, uint8_t letterIndex, uint32_t totalSectors);

// Exit statuses of the command-line image.
inline constexpr int kImageExitComplete = 0;    // every sector read and written
inline constexpr int kImageExitIncomplete = 1;  // sectors unreadable, or stopped part way
inline constexpr int kImageExitNotStarted = 2;  // the path cannot take the image: nothing written

// The command-line image of BIOS disk 80h + n (n = 0 to 3) into prefix + "Drive_8n.hdd", with
// its report on standard output; the result is the exit status. prefix is the DOS path in upper
// case, asGiven the same path as typed (for the advice on a Linux path; "" when it is prefix).
// Unreadable sectors are reported, written as zeros and counted at the end. Esc, SIGTERM, SIGHUP
// and SIGINT stop it after the sector being written, which is named; a signal then takes effect.
int imageDiskToPath(uint8_t n, const DynString& prefix, std::string_view asGiven = {});

// Connects the command line's -imageN=PATH to imageDiskToPath.
void installImagingHooks();

}  // namespace kv
