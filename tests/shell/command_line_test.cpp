#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "platform/bios_disk.h"
#include "platform/services.h"

namespace kv {
namespace {

// The usage text as it reaches the host terminal (each LF CR becomes one newline).
const char kUsageOnHost[] =
    "\n"
    "Parameters:\n"
    " -lba          - Force LBA mode for access to all detected HDDs\n"
    " -lba=N        - Force LBA mode for access to the particular HDD,\n"
    "                 where N=[80h,81h,82h,83h]\n"
    " -restoreMBR=N - Virtually restore MBR from the backup for a particular drive,\n"
    "                 where N=[80h,81h,82h,83h]\n"
    " -ignoreMBR=N  - Do not load MBR information for the particular drive,\n"
    "                 where N=[80h,81h,82h,83h]\n"
    "                 It allows scanning of existing or damaged partitions\n"
    " -imageN=PATH  - Create image for the physical drive,\n"
    "                 where N=[80h,81h,82h,83h] and PATH=<drive>:\\<path\\>\n"
    " -test         - Create test file containing HDD configuration\n";
const char kErrorOnHost[] = "\nParameter is not correct. Type \"korvedan.exe /?\".\n";

using Flags = std::array<uint16_t, 4>;

// What the hooks saw.
int dumps = 0;
// Copied inside the hook, because a look at the flags after parsing could not tell whether -lba
// took effect before or after the dump.
Flags lbaAtDump{};
bool tableBuiltAtDump = false;
int images = 0;
uint8_t imageDrive = 0;
std::string imagePath;
// Kept beside imagePath because the hook gets the path twice: upper-cased, and with the letters as
// typed.
std::string imageGiven;
// What the recorded image answers: the exit status parseCommandLine must pass on.
constexpr int kRecordedImageStatus = 1;

int recordDump() {
  ++dumps;
  for (int i = 0; i < 4; ++i) lbaAtDump[i] = physicalDrives[kFirstHardDiskIndex + i].useLba;
  tableBuiltAtDump = logicalDriveTableBuilt();
  return 0;
}

// Copies both texts into strings of its own, since the view is valid only as long as the
// characters it points to.
int recordImage(uint8_t driveIndex, const DynString& path, std::string_view asGiven) {
  ++images;
  imageDrive = driveIndex;
  imagePath = path.str();
  imageGiven = std::string(asGiven);
  return kRecordedImageStatus;
}

enum class Output { none, usage, error };

// The defaults describe a run that returns false, prints nothing and changes nothing, so a row
// names just what differs. A true result is expected where the options were accepted and none of
// them was help, -test or -image.
struct Case {
  const char* name = "";
  std::vector<std::string> args = {};
  bool result = false;
  Output output = Output::none;
  Flags lba{};  // useLba of hard disk slots 2 to 5 afterwards
  Flags restore{};
  Flags ignore{};
  int dumps = 0;
  Flags lbaAtDump{};
  int images = 0;
  uint8_t imageDrive = 0;
  std::string imagePath = {};
  std::string imageGiven = {};
};

// Leaves the flags at zero and the hook counts at 0, so such a row also demands that the rejected
// argument had no side effect.
Case badArgument(const char* name, std::vector<std::string> args) {
  return {.name = name, .args = std::move(args), .output = Output::error};
}

TEST(CommandLine, ArgumentTable) {
  // Drive numbers map to slots by adding 2 to the distance from 80h: 80h is slot 2, 83h is slot 5,
  // and the four-element flag arrays start at 80h. Of a restore and an ignore option for the same
  // disk the later one wins and clears the other. In "-IMAGE83H==x" the prefix "-IMAGE83H=" takes
  // 10 characters, so the path is "=x", and the -test after it is not reached.
  const Case cases[] = {
      {.name = "no arguments", .args = {}, .result = true},
      {.name = "/?", .args = {"/?"}, .output = Output::usage},
      {.name = "-?", .args = {"-?"}, .output = Output::usage},
      {.name = "-? after valid options keeps their effect",
       .args = {"-lba", "-restoreMBR=81h", "-?", "-bogus"},
       .output = Output::usage,
       .lba = {1, 1, 1, 1},
       .restore = {0, 1, 0, 0}},
      {.name = "-lba sets all four hard disks", .args = {"-lba"}, .result = true,
       .lba = {1, 1, 1, 1}},
      {.name = "-lba=81h sets slot 3 only", .args = {"-lba=81h"}, .result = true,
       .lba = {0, 1, 0, 0}},
      {.name = "upper case and characters after the H", .args = {"-LBA=83Hxyz", "-Lba=80H"},
       .result = true, .lba = {1, 0, 0, 1}},
      badArgument("-LBA=84H", {"-LBA=84H"}),
      badArgument("-lba=81", {"-lba=81"}),
      badArgument("-lba=8xh", {"-lba=8xh"}),
      badArgument("-lba=", {"-lba="}),
      badArgument("-lbax", {"-lbax"}),
      badArgument("-lba=90h", {"-lba=90h"}),
      badArgument("empty argument", {""}),
      badArgument("-test with a suffix", {"-test2"}),
      badArgument("-? with a suffix", {"-?x"}),
      badArgument("-restoreMBR=84h", {"-restoreMBR=84h"}),
      badArgument("-ignoreMBR=8h", {"-ignoreMBR=8h"}),
      badArgument("-image80h=", {"-image80h="}),
      badArgument("-image80h without =", {"-image80hc:\\img"}),
      badArgument("-image84h=c:\\img", {"-image84h=c:\\img"}),
      {.name = "arguments after a bad one are not read",
       .args = {"-lba=80h", "-bogus", "-lba=81h"},
       .output = Output::error,
       .lba = {1, 0, 0, 0}},
      {.name = "restore then ignore leaves ignore",
       .args = {"-restoreMBR=80h", "-ignoreMBR=80h"},
       .result = true,
       .ignore = {1, 0, 0, 0}},
      {.name = "ignore then restore leaves restore",
       .args = {"-ignoreMBR=80h", "-restoreMBR=80h"},
       .result = true,
       .restore = {1, 0, 0, 0}},
      {.name = "flags of different disks stay apart",
       .args = {"-RESTOREMBR=82HAB", "-ignorembr=83h", "-ignoreMBR=82h", "-restoreMBR=82h"},
       .result = true,
       .restore = {0, 0, 1, 0},
       .ignore = {0, 0, 0, 1}},
      {.name = "-lba -test dumps with LBA on all four slots",
       .args = {"-lba", "-test"},
       .lba = {1, 1, 1, 1},
       .dumps = 1,
       .lbaAtDump = {1, 1, 1, 1}},
      {.name = "arguments after -test are not read",
       .args = {"-TeSt", "-lba", "-bogus"},
       .dumps = 1},
      {.name = "-image80h=c:\\img", .args = {"-image80h=c:\\img"}, .images = 1, .imageDrive = 2,
       .imagePath = "C:\\IMG", .imageGiven = "c:\\img"},
      {.name = "-image80h=/tmp/Out keeps the path as typed too", .args = {"-image80h=/tmp/Out"},
       .images = 1, .imageDrive = 2, .imagePath = "/TMP/OUT", .imageGiven = "/tmp/Out"},
      {.name = "-image83h== keeps everything after the 10th character",
       .args = {"-lba=83h", "-IMAGE83H==x", "-test"},
       .lba = {0, 0, 0, 1},
       .images = 1,
       .imageDrive = 5,
       .imagePath = "=X",
       .imageGiven = "=x"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setBiosDisk(nullptr);
    resetPhysicalDrives();
    detectPhysicalDrives();  // start-up detects the drives before it reads the command line
    // Reset after detection, so that a built table seen by the dump hook was built during this
    // parse.
    resetLogicalDriveTable();
    resetCommandLineState();
    dumps = images = 0;
    lbaAtDump = {};
    tableBuiltAtDump = false;
    imageDrive = 0;
    imagePath.clear();
    imageGiven.clear();
    auto savedDump = testDumpHook;
    auto savedImage = commandLineImageHook;
    testDumpHook = recordDump;
    commandLineImageHook = recordImage;
    std::string printed;
    // Points at a local of this loop pass, so it has to be set back to null before the pass ends.
    dosTextCapture = &printed;

    std::vector<std::string> args = {"KORVEDAN.EXE"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Pointers are taken only after args has its final size: growing the vector could move the
    // strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // Ends the array as main's argv ends. The null is not counted in argc, which comes from
    // args.size().
    argv.push_back(nullptr);
    bool result = parseCommandLine(static_cast<int>(args.size()), argv.data());

    dosTextCapture = nullptr;
    testDumpHook = savedDump;
    commandLineImageHook = savedImage;

    EXPECT_EQ(result, c.result);
    // A row with Output::none demands that nothing at all was printed.
    const char* expectedOutput = c.output == Output::usage   ? kUsageOnHost
                                 : c.output == Output::error ? kErrorOnHost
                                                             : "";
    EXPECT_EQ(printed, expectedOutput);
    Flags lba;
    for (int i = 0; i < 4; ++i) lba[i] = physicalDrives[kFirstHardDiskIndex + i].useLba;
    EXPECT_EQ(lba, c.lba);
    EXPECT_EQ(restoreMbrFlags, c.restore);
    EXPECT_EQ(ignoreMbrFlags, c.ignore);
    EXPECT_EQ(dumps, c.dumps);
    if (c.dumps) {
      EXPECT_EQ(lbaAtDump, c.lbaAtDump);
      // The table must already be built when the hook is called, not merely by the end of parsing.
      EXPECT_TRUE(tableBuiltAtDump);
    }
    EXPECT_EQ(images, c.images);
    // Compared for rows without an image too: the reset values 0 and empty match the defaults of
    // Case.
    EXPECT_EQ(imageDrive, c.imageDrive);
    EXPECT_EQ(imagePath, c.imagePath);
    EXPECT_EQ(imageGiven, c.imageGiven);
    // A false result alone does not set the status: after usage, error or -test it stays 0, and
    // only the image hook's answer changes it.
    EXPECT_EQ(commandLineStatus, c.images > 0 ? kRecordedImageStatus : 0);
  }
  resetPhysicalDrives();
  resetLogicalDriveTable();
  resetCommandLineState();
}

// Works on the strings as stored: LF comes before CR, and a '$' ends the text, as the DOS
// print-string call expects.
TEST(CommandLine, DosTextsUseLfCrLineBreaks) {
  std::string usage(kUsageText);
  EXPECT_EQ(usage.substr(0, 2), "\n\r");
  EXPECT_EQ(usage.substr(usage.size() - 3), "\n\r$");
  size_t breaks = 0;
  // Steps 2 characters past each match, the length of one LF CR pair.
  for (size_t at = usage.find("\n\r"); at != std::string::npos; at = usage.find("\n\r", at + 2))
    ++breaks;
  EXPECT_EQ(breaks, 13u);  // the leading one and one after each of the 12 lines
  EXPECT_EQ(usage.find('\n', 0), usage.find("\n\r", 0));
  EXPECT_STREQ(kParameterErrorText,
               "\n\rParameter is not correct. Type \"korvedan.exe /?\".\n\r$");
}

}  // namespace
}  // namespace kv
