// The DOS-style command line: -lba, -lba=N, -restoreMBR=N, -ignoreMBR=N, -imageN=PATH, -test,
// /? and -?, with N one of 80h to 83h. Every option is case-insensitive.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/dyn_string.h"

namespace kv {

// Index 0 to 3 stands for hard disk 80h to 83h. At most one of the two flags of a disk is set:
// each option clears the other's flag for the same disk, so the later option wins.
extern std::array<uint16_t, 4> restoreMbrFlags;
extern std::array<uint16_t, 4> ignoreMbrFlags;
// True when either flag is set for any disk: the MBR backups are to be loaded.
bool anyBackupOption();

// The two one-shot jobs of the command line, installed by the start-up code; both default to
// doing nothing. testDumpHook writes the hardware configuration dump (the logical drive table
// is already built when it runs) and returns the exit status. commandLineImageHook images the hard disk in drive index
// 2 to 5 into the DOS path (already upper-cased; asGiven is the path as typed) and returns the
// exit status of the program.
extern int (*testDumpHook)();
extern int (*commandLineImageHook)(uint8_t driveIndex, const DynString& path,
                                   std::string_view asGiven);

// The exit status the one-shot job of the last parseCommandLine left: 0 unless the command-line
// image failed or a job refused a folder on a disk being examined.
extern int commandLineStatus;

// The texts printed through DOS: LF CR line breaks, "$" at the end.
extern const char kUsageText[];
extern const char kParameterErrorText[];

// Takes the arguments after argv[0] in order; true means start-up goes on, false that it stops
// now (usage shown, a job run, or a bad argument reported). Drive detection must have run
// before, as the -lba options set flags in its table.
bool parseCommandLine(int argc, char** argv);

// Clears both flag tables (tests). The hooks are left as installed.
void resetCommandLineState();

}  // namespace kv
