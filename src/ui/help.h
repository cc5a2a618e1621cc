// F1 help pages: a title and nineteen lines in a grey window, closed with Esc.
#pragma once

#include <array>
#include <cstdint>

namespace kv {

// Help contexts passed to readKey.
inline constexpr uint16_t helpNone = 0;
inline constexpr uint16_t helpDrives = 1;
inline constexpr uint16_t helpFilePanel = 2;
inline constexpr uint16_t helpDiskViewer = 3;
inline constexpr uint16_t helpDeepScan = 4;  // the chooser of the deep scan's trees

// Which Drives list page F1 shows, one for every kind of row; -1 silences F1 in every context.
// The Drives list sets it before each key and puts it back to drivesHelpHardDisk afterwards.
inline constexpr int16_t drivesHelpHardDisk = 0;
inline constexpr int16_t drivesHelpVolume = 1;  // floppy, logical drive or found partition
inline constexpr int16_t drivesHelpExtended = 2;
inline constexpr int16_t drivesHelpUnallocated = 3;  // inside an extended partition or not
inline constexpr int16_t drivesHelpPartition = 4;    // a partition without a letter
extern int16_t drivesHelpContext;

inline constexpr int kHelpLines = 19;

struct HelpPage {
  const char* title;
  std::array<const char*, kHelpLines> lines;  // window rows 1 to 19; "" is an empty line
};

// The page for a context, or nullptr when F1 shows nothing there (context 0, an unknown
// context, or drivesHelpContext -1).
const HelpPage* helpPageFor(uint16_t context);

// Shows the page for context until Esc is pressed, reading the keyboard directly so that F1
// inside the help does nothing. Installed as helpHook.
void showHelp(uint16_t context);

}  // namespace kv
