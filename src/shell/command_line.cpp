#include "shell/command_line.h"

#include <string_view>

#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/services.h"

namespace kv {

std::array<uint16_t, 4> restoreMbrFlags{};
std::array<uint16_t, 4> ignoreMbrFlags{};

bool anyBackupOption() {
  for (int i = 0; i < 4; ++i)
    if (restoreMbrFlags[i] || ignoreMbrFlags[i]) return true;
  return false;
}

namespace {
int noTestDump() { return 0; }
int noCommandLineImage(uint8_t, const DynString&, std::string_view) { return 0; }
}  // namespace

int (*testDumpHook)() = noTestDump;
int (*commandLineImageHook)(uint8_t, const DynString&, std::string_view) = noCommandLineImage;
int commandLineStatus = 0;

// "$" ends a text printed through DOS.
const char kUsageText[] =
    "\n\r"
    "Parameters:\n\r"
    " -lba          - Force LBA mode for access to all detected HDDs\n\r"
    " -lba=N        - Force LBA mode for access to the particular HDD,\n\r"
    "                 where N=[80h,81h,82h,83h]\n\r"
    " -restoreMBR=N - Virtually restore MBR from the backup for a particular drive,\n\r"
    "                 where N=[80h,81h,82h,83h]\n\r"
    " -ignoreMBR=N  - Do not load MBR information for the particular drive,\n\r"
    "                 where N=[80h,81h,82h,83h]\n\r"
    "                 It allows scanning of existing or damaged partitions\n\r"
    " -imageN=PATH  - Create image for the physical drive,\n\r"
    "                 where N=[80h,81h,82h,83h] and PATH=<drive>:\\<path\\>\n\r"
    " -test         - Create test file containing HDD configuration\n\r$";

const char kParameterErrorText[] = "\n\rParameter is not correct. Type \"korvedan.exe /?\".\n\r$";

namespace {

enum class DiskOption : uint8_t { lba, restoreMbr, ignoreMbr };

// Options of the form PREFIX + digit 0-3 + "H" that name one hard disk ("8" ends the prefix).
// Characters after the "H" are ignored.
struct DiskOptionRule {
  std::string_view prefix;
  DiskOption option;
};
constexpr DiskOptionRule kDiskOptionRules[] = {
    {"-LBA=8", DiskOption::lba},
    {"-RESTOREMBR=8", DiskOption::restoreMbr},
    {"-IGNOREMBR=8", DiskOption::ignoreMbr},
};
constexpr std::string_view kImagePrefix = "-IMAGE8";

// The disk digit 0-3 when `arg` starts with `prefix`, a digit 0 to 3 and "H"; -1 otherwise.
int diskDigitAfter(std::string_view arg, std::string_view prefix) {
  // The length check covers both characters read below. For "-LBA=81H" the prefix "-LBA=8" is
  // followed by "1" and "H", which gives disk 1.
  if (arg.size() < prefix.size() + 2 || arg.substr(0, prefix.size()) != prefix) return -1;
  char digit = arg[prefix.size()];
  if (digit < '0' || digit > '3' || arg[prefix.size() + 1] != 'H') return -1;
  return digit - '0';
}

void applyDiskOption(DiskOption option, int disk) {
  switch (option) {
    case DiskOption::lba:
      physicalDrives[kFirstHardDiskIndex + disk].useLba = 1;
      break;
    case DiskOption::restoreMbr:
      // Setting one flag and clearing the other keeps the two tables from both claiming a disk.
      restoreMbrFlags[disk] = 1;
      ignoreMbrFlags[disk] = 0;
      break;
    case DiskOption::ignoreMbr:
      ignoreMbrFlags[disk] = 1;
      restoreMbrFlags[disk] = 0;
      break;
  }
}

// What one argument asks for.
enum class ArgumentResult : uint8_t { next, stop, bad };

ArgumentResult takeArgument(const DynString& upper, std::string_view asGiven) {
  std::string_view arg = upper.view();
  if (arg == "-?" || arg == "/?") {
    printDosText(kUsageText);
    return ArgumentResult::stop;
  }
  if (arg == "-TEST") {
    buildLogicalDriveTable();
    if (testDumpHook) commandLineStatus = testDumpHook();
    return ArgumentResult::stop;
  }
  if (arg == "-LBA") {
    for (int i = kFirstHardDiskIndex; i < kPhysicalDriveCount; ++i) physicalDrives[i].useLba = 1;
    return ArgumentResult::next;
  }
  for (const DiskOptionRule& rule : kDiskOptionRules) {
    int disk = diskDigitAfter(arg, rule.prefix);
    if (disk < 0) continue;
    applyDiskOption(rule.option, disk);
    return ArgumentResult::next;
  }
  // -IMAGE8?H=PATH: at least one character of path after the "=".
  int disk = diskDigitAfter(arg, kImagePrefix);
  size_t pathStart = kImagePrefix.size() + 3;
  if (disk >= 0 && arg.size() > pathStart && arg[pathStart - 1] == '=') {
    DynString path(upper);
    path.dropFront(static_cast<uint32_t>(pathStart));
    if (commandLineImageHook)
      commandLineStatus = commandLineImageHook(static_cast<uint8_t>(kFirstHardDiskIndex + disk),
                                               path, asGiven.substr(pathStart));
    return ArgumentResult::stop;
  }
  return ArgumentResult::bad;
}

}  // namespace

bool parseCommandLine(int argc, char** argv) {
  // Clears the status of an earlier call, so a run without an image job reports 0.
  commandLineStatus = 0;
  for (int i = 1; i < argc; ++i) {
    // A null entry is treated as an empty argument, which matches no option and is reported as an
    // error.
    const char* arg = argv[i] ? argv[i] : "";
    DynString upper(arg);
    upper.toUpper();
    switch (takeArgument(upper, arg)) {
      case ArgumentResult::next:
        continue;
      case ArgumentResult::stop:
        return false;
      case ArgumentResult::bad:
        printDosText(kParameterErrorText);
        return false;
    }
  }
  return true;
}

// Leaves the useLba marks in physicalDrives and commandLineStatus as they are.
void resetCommandLineState() {
  restoreMbrFlags = {};
  ignoreMbrFlags = {};
}

}  // namespace kv
