// Entry and exit of the system: start-up in its fixed order (the disk model of disk_model.h,
// its questions asked in windows), the home screen, and shut-down.
#pragma once

#include <cstdint>

namespace kv {

// Runs the whole program on the DOS-style arguments (argv[0] is the program name); the result is
// the exit status: 0 on every path but a failed command-line image (kImageExit... of
// imaging/image_text.h).
int runKorvedan(int argc, char** argv);

// Connects the command line's -imageN=PATH to imageDiskToPath.
void installImagingHooks();

// Closes "Unicode.dat" and parks the cursor; also run by the out-of-memory stop.
void shutdownConsole();

}  // namespace kv
