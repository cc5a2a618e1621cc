#include "platform/host_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "disk/geometry.h"
#include "disk/physical_drive.h"
#include "platform/temp_image.h"

namespace kv {
namespace {

using test::TempImage;
using test::TempImageFolder;

// Replaces {IMG}, {IMG2} and {DIR} in the arguments, then parses them after a program name.
HostOptions parse(std::vector<std::string> args, const std::string& img, const std::string& img2,
                  const std::string& dir) {
  // The list is taken by value, so filling in paths here leaves the case tables unchanged.
  for (std::string& a : args) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{IMG}", img}, {"{IMG2}", img2}, {"{DIR}", dir}}) {
      // The search restarts at the front after each replacement, so a value must not contain its
      // own key or the loop would not end. The closing brace keeps "{IMG}" from matching inside
      // "{IMG2}", so the order of the keys does not matter.
      for (size_t at; (at = a.find(key)) != std::string::npos;) a.replace(at, key.size(), value);
    }
  }
  // These pointers refer to the strings in args, so args must not change between filling argv and
  // the call. There is no null pointer at the end; the count alone bounds the array.
  std::vector<const char*> argv{"korvedan"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseHostOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(HostOptions, ParsesAndReportsErrors) {
  TempImage img(std::vector<uint8_t>(4096, 1));
  TempImage img2(std::vector<uint8_t>(1474560, 0));
  TempImageFolder dir;
  using Strings = std::vector<std::string>;
  struct Case {
    const char* name;
    Strings args;
    const char* error;  // a part of the expected message; nullptr for success
    std::function<void(const HostOptions&)> check;
  };
  const std::string I = img.path(), I2 = img2.path(), D = dir.path();
  const Case cases[] = {
      {"DOS-style options pass through in order",
       {"-lba", "/?", "-imageN=x"},
       nullptr,
       [](const HostOptions& o) {
         EXPECT_EQ(o.rest, (Strings{"-lba", "/?", "-imageN=x"}));
         EXPECT_TRUE(o.hddPaths.empty());
         EXPECT_FALSE(o.help);
       }},
      {"host options are taken out of a mixed line",
       {"--hdd", "{IMG}", "-lba=80h", "--floppy={IMG2}", "-test", "--hdd={IMG2}"},
       nullptr,
       [&](const HostOptions& o) {
         EXPECT_EQ(o.hddPaths, (Strings{I, I2}));
         EXPECT_EQ(o.floppyPaths, (Strings{I2}));
         EXPECT_EQ(o.rest, (Strings{"-lba=80h", "-test"}));
       }},
      {"drive letters in either case",
       {"--drive", "c={DIR}", "--drive=A={DIR}"},
       nullptr,
       [&](const HostOptions& o) {
         ASSERT_EQ(o.driveFolders.size(), 2u);
         EXPECT_EQ(o.driveFolders.at('C'), D);
         EXPECT_EQ(o.driveFolders.at('A'), D);
       }},
      {"sector size for a named disk and for the only one",
       {"--sector-size", "81h=4096", "--sector-size=512"},
       nullptr,
       [](const HostOptions& o) {
         EXPECT_EQ(o.sectorSize, (std::map<uint8_t, uint32_t>{{0x81, 4096}}));
         EXPECT_EQ(o.onlyDiskSectorSize, 512u);
       }},
      {"a sector size other than 512 and 4096 is refused by its size",
       {"--sector-size", "80h=2048"},
       "2048-byte sectors are not supported",
       nullptr},
      {"a sector size for no hard disk number",
       {"--sector-size", "84h=4096"},
       "--sector-size needs 8Nh=BYTES",
       nullptr},
      {"geometry in both forms",
       {"--geometry", "81h=16x63", "--geometry=0x83=255X2048"},
       nullptr,
       [](const HostOptions& o) {
         ASSERT_EQ(o.geometry.size(), 2u);
         EXPECT_EQ(o.geometry.at(0x81).heads, 16u);
         EXPECT_EQ(o.geometry.at(0x81).sectorsPerTrack, 63u);
         EXPECT_EQ(o.geometry.at(0x83).heads, 255u);
         EXPECT_EQ(o.geometry.at(0x83).sectorsPerTrack, 2048u);
       }},
      {"help and version",
       {"--version", "--help", "-?"},
       nullptr,
       [](const HostOptions& o) {
         EXPECT_TRUE(o.help);
         EXPECT_TRUE(o.version);
         EXPECT_EQ(o.rest, (Strings{"-?"}));
       }},
      {"unknown option", {"--bogus"}, "unknown option --bogus", nullptr},
      {"unknown option with a value", {"--bogus=1"}, "unknown option --bogus", nullptr},
      {"lone double dash", {"--"}, "unknown option --", nullptr},
      {"missing value at the end", {"--hdd"}, "--hdd needs PATH", nullptr},
      {"missing value before another option",
       {"--floppy", "--hdd", "{IMG}"},
       "--floppy needs PATH",
       nullptr},
      {"empty value", {"--hdd="}, "--hdd needs PATH", nullptr},
      {"value on a flag", {"--help=yes"}, "--help takes no value", nullptr},
      {"fifth hard disk",
       {"--hdd={IMG}", "--hdd={IMG}", "--hdd={IMG}", "--hdd={IMG}", "--hdd={IMG2}"},
       "at most 4 hard disks",
       nullptr},
      {"third floppy",
       {"--floppy={IMG}", "--floppy={IMG}", "--floppy={IMG2}"},
       "at most 2 floppy",
       nullptr},
      {"missing image", {"--hdd", "{DIR}/missing.img"}, "missing.img", nullptr},
      {"folder as image",
       {"--floppy", "{DIR}"},
       "neither a disk image file nor a block device",
       nullptr},
      {"drive letter B", {"--drive", "B={DIR}"}, "--drive needs L=DIR", nullptr},
      {"drive letter a digit", {"--drive", "1={DIR}"}, "--drive needs L=DIR", nullptr},
      {"two-letter drive", {"--drive", "CD={DIR}"}, "--drive needs L=DIR", nullptr},
      {"drive without folder", {"--drive", "C="}, "--drive needs L=DIR", nullptr},
      {"drive folder missing", {"--drive", "D={DIR}/nope"}, "not an existing folder", nullptr},
      {"drive folder is a file", {"--drive", "D={IMG}"}, "not an existing folder", nullptr},
      {"geometry of 84h", {"--geometry", "84h=255x63"}, "--geometry needs", nullptr},
      {"geometry of a floppy", {"--geometry", "00h=2x18"}, "--geometry needs", nullptr},
      {"geometry with zero heads", {"--geometry", "80h=0x63"}, "--geometry needs", nullptr},
      {"geometry with 256 heads", {"--geometry", "80h=256x63"}, "--geometry needs", nullptr},
      {"geometry with zero sectors", {"--geometry", "80h=255x0"}, "--geometry needs", nullptr},
      {"geometry without sectors", {"--geometry", "80h=255"}, "--geometry needs", nullptr},
      {"geometry with a sign", {"--geometry", "80h=+16x63"}, "--geometry needs", nullptr},
      {"names dos", {"--names=dos"}, nullptr, [](const HostOptions& o) { EXPECT_TRUE(o.dosNames); }},
      {"names long", {"--names", "long"}, nullptr,
       [](const HostOptions& o) { EXPECT_FALSE(o.dosNames); }},
      {"names by default long", {}, nullptr, [](const HostOptions& o) { EXPECT_FALSE(o.dosNames); }},
      {"names of another kind", {"--names=short"}, "--names needs long or dos", nullptr},
      {"geometry with a huge number",
       {"--geometry", "80h=16x99999999999"},
       "--geometry needs",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions o = parse(c.args, I, I2, D);
    if (c.error) {
      EXPECT_FALSE(o.ok());
      EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
      EXPECT_EQ(o.error.rfind("korvedan: ", 0), 0u) << o.error;
    } else {
      EXPECT_TRUE(o.ok()) << o.error;
      if (c.check) c.check(o);
    }
  }
}

TEST(HostOptions, DiscoversReadableWholeDisksInNameOrder) {
  TempImageFolder sys, dev;
  namespace fs = std::filesystem;
  // One fake disk: a folder with attribute files under sys, and optionally a node of the same name
  // under dev.
  struct Device {
    const char* name;
    const char* size;  // nullptr: no size file
    bool node;         // a readable node in the device folder
    bool partition;
  };
  // The last five entries each lack something: loop0 and ram0 have size 0, sdc has no node, sdd1
  // is marked as a partition and sde has no size file. The usable ones are listed out of order so
  // that the sorting shows.
  const Device devices[] = {
      {"sdb", "2048", true, false},   {"sda", "100", true, false}, {"sdaa", "5", true, false},
      {"nvme0n1", "10", true, false}, {"loop0", "0", true, false}, {"ram0", "0", true, false},
      {"sdc", "10", false, false},    {"sdd1", "10", true, true},  {"sde", nullptr, true, false},
  };
  for (const Device& d : devices) {
    fs::create_directory(fs::path(sys.path()) / d.name);
    if (d.size) std::ofstream(fs::path(sys.path()) / d.name / "size") << d.size << "\n";
    if (d.partition) std::ofstream(fs::path(sys.path()) / d.name / "partition") << "1\n";
    if (d.node) std::ofstream(fs::path(dev.path()) / d.name) << "x";
  }
  auto at = [&](const char* n) { return (fs::path(dev.path()) / n).string(); };
  // Shorter names come first, then alphabetical order, so sdaa follows sdb. Plain string order
  // would give nvme0n1, sda, sdaa, sdb.
  EXPECT_EQ(discoverBlockDevices(sys.path(), dev.path()),
            (std::vector<std::string>{at("sda"), at("sdb"), at("sdaa"), at("nvme0n1")}));
  // A missing system folder gives an empty list, not an exception.
  EXPECT_TRUE(discoverBlockDevices(sys.path() + "/missing", dev.path()).empty());
}

TEST(HostOptions, InstallBuildsTheBiosDiskService) {
  TempImage hdd(std::vector<uint8_t>(3000 * 512, 0));
  TempImage fdd(std::vector<uint8_t>(737280, 0));
  std::string h = hdd.path(), f = fdd.path();
  const char* argv[] = {"korvedan", "--hdd",   h.c_str(),    "--floppy", f.c_str(),
                        "--hdd",    h.c_str(), "--geometry", "81h=16x63"};
  HostOptions o = parseHostOptions(9, argv);
  ASSERT_TRUE(o.ok()) << o.error;
  ASSERT_EQ(installHostDisks(o), "");
  HostBiosDisk* bios = installedHostDisks();
  ASSERT_NE(bios, nullptr);
  EXPECT_TRUE(anyInstalledHostDisk());
  EXPECT_TRUE(bios->needsSectorsPerTrack(0x80));
  EXPECT_FALSE(bios->needsSectorsPerTrack(0x81));  // --geometry
  applyAlignmentGeometry(*bios);  // as the start-up does
  EXPECT_EQ(&biosDisk(), bios);
  EXPECT_EQ(bios->extendedGeometry(0x80).sectorsPerTrack, 2048u);  // no partitions
  EXPECT_EQ(bios->extendedGeometry(0x81).heads, 16u);
  EXPECT_EQ(bios->extendedGeometry(0x81).sectorsPerTrack, 63u);
  EXPECT_EQ(bios->classicGeometry(0x00).sectorsPerTrack, 9u);
  EXPECT_EQ(bios->hostDisk(0x82), nullptr);

  resetPhysicalDrives();
  detectPhysicalDrives();
  EXPECT_EQ(physicalDrives[0].present, 1);
  EXPECT_EQ(physicalDrives[2].totalSectors, 3000u);
  EXPECT_EQ(physicalDrives[3].heads, 16u);
  EXPECT_EQ(physicalDrives[4].present, 0);

  // A disk that vanished after parsing gives an error and leaves the installed service alone.
  TempImage gone({});
  HostOptions bad;
  bad.hddPaths = {gone.path() + ".missing"};
  EXPECT_NE(installHostDisks(bad), "");
  EXPECT_EQ(installedHostDisks(), bios);

  uninstallHostDisks();
  resetPhysicalDrives();
  EXPECT_EQ(installedHostDisks(), nullptr);
  EXPECT_FALSE(anyInstalledHostDisk());
  EXPECT_FALSE(biosDisk().extensionsPresent(0x80));
}

TEST(HostOptions, UsageNamesEveryOptionAndTheGeometryRule) {
  const std::string text = hostUsageText();
  for (const char* option :
       {"--hdd", "--floppy", "--drive", "--geometry", "--sector-size", "--badmap", "--names",
        "--help", "--version"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
  EXPECT_NE(text.find("2048, 63 and 1"), std::string::npos);
  // The empty-table rule takes every volume the readers mount; the text may wrap between words.
  std::string oneLine = text;
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  EXPECT_NE(oneLine.find("sector 63 holds a FAT, NTFS or exFAT boot sector"), std::string::npos);
}

}  // namespace
}  // namespace kv
