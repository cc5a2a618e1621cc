// Entry and exit of the system: start-up in its fixed order, the home screen, and shut-down.
#pragma once

#include <cstdint>
#include <functional>

namespace kv {

// Runs the whole program on the DOS-style arguments (argv[0] is the program name); the result is
// the exit status: 0 on every path but a failed command-line image (kImageExit... of
// imaging/image_text.h).
int runKorvedan(int argc, char** argv);

// Connects the command line's -imageN=PATH to imageDiskToPath.
void installImagingHooks();

// Probes every DOS drive letter once and fills dosDriveMask (after the logical drive table).
void computeDosDriveMask();
// The partition type code the boot sector of logical drive `slot` is recognised as (the saved
// boot sector of a virtual restore standing in for the disk's); false when it cannot be read.
bool recogniseDriveBootSector(int slot, uint8_t& recognised);
// Gives logical drive `slot` the exFAT type when its table says 07h and its boot sector
// (`recognised`), or the backup at sector 12, is exFAT's; true when it did.
bool adoptExfatType(int slot, uint8_t recognised);
// Compares every logical drive's boot sector with its partition type and asks when they differ.
void confirmFileSystemTypes();
// Tells `tell` of every hard disk whose sector 0 could not be read at start-up, then takes it
// back into the list all the same (its sectors can still be scanned, viewed and imaged).
void takeBackUnreadableDisks(const std::function<void(uint8_t drive)>& tell);
// Closes "Unicode.dat" and parks the cursor; also run by the out-of-memory stop.
void shutdownConsole();
// Clears the done flag of computeDosDriveMask (tests).
void resetStartupState();

}  // namespace kv
