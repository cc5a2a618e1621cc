#include "platform/host_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#ifndef KV_VERSION
// A value supplied by the build must be a string literal too, because hostVersionText joins it to
// the literal before it.
#define KV_VERSION "0"
#endif

namespace kv {

namespace {

constexpr std::string_view kPrefix = "korvedan: ";
constexpr uint32_t kMaxGeometryHeads = 255;
constexpr uint32_t kMaxGeometrySectors = 65535;

// A bare "--" also counts, so it is looked up and refused as an unknown option; "-lba" or a single
// "-" does not and goes to `rest`.
bool startsWithDashes(std::string_view s) { return s.size() >= 2 && s[0] == '-' && s[1] == '-'; }

// Only builds the message; the caller has to return it or store it in HostOptions::error.
std::string fail(std::string_view text) { return std::string(kPrefix) + std::string(text); }

std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A decimal number of at most 9 digits, or nullopt.
std::optional<uint32_t> parseDecimal(std::string_view s) {
  // Nine digits reach 999999999 at most, which fits in 32 bits, so the multiplication below cannot
  // wrap. Leading zeros count towards the nine.
  if (s.empty() || s.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

// "80h", "80H", "0x80" or "80" for the hard disks 80h to 83h.
std::optional<uint8_t> parseHardDiskNumber(std::string_view s) {
  // Prefix and suffix exclude each other: "0x80h" loses only its "0x", and the remaining "80h"
  // fails the length test below.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    s.remove_prefix(2);
  else if (!s.empty() && (s.back() == 'h' || s.back() == 'H'))
    s.remove_suffix(1);
  if (s.size() != 2 || s[0] != '8' || s[1] < '0' || s[1] > '3') return std::nullopt;
  return static_cast<uint8_t>(0x80 + (s[1] - '0'));
}

// Opens the disk only to find out whether it can be opened, so that the message can name the
// option. The disk is closed again on return, and installHostDisks opens it anew.
std::string checkDiskPath(std::string_view option, const std::string& path) {
  HostDiskOpenResult opened = HostDisk::open(path);
  if (!opened.disk) return fail(std::string(option) + ": " + opened.error);
  return {};
}

std::string addHdd(HostOptions& o, const std::string& value) {
  if (static_cast<int>(o.hddPaths.size()) >= kMaxHostHardDisks)
    return fail("at most 4 hard disks can be given with --hdd (80h to 83h); " + inQuotes(value) +
                " is a fifth");
  if (std::string e = checkDiskPath("--hdd", value); !e.empty()) return e;
  o.hddPaths.push_back(value);
  // The number follows from the position: after the second --hdd the size is 2, giving 0x81. It is
  // set only once the disk has been accepted, for a --badmap that follows.
  o.lastDiskGiven = 0x80 + static_cast<int>(o.hddPaths.size()) - 1;
  return {};
}

// Floppies count from 0, so 0 is a real disk here and addBadmap treats only a negative
// lastDiskGiven as no disk.
std::string addFloppy(HostOptions& o, const std::string& value) {
  if (static_cast<int>(o.floppyPaths.size()) >= kMaxHostFloppies)
    return fail("at most 2 floppy images can be given with --floppy (A: and B:); " +
                inQuotes(value) + " is a third");
  if (std::string e = checkDiskPath("--floppy", value); !e.empty()) return e;
  o.floppyPaths.push_back(value);
  o.lastDiskGiven = static_cast<int>(o.floppyPaths.size()) - 1;
  return {};
}

std::string addDrive(HostOptions& o, const std::string& value) {
  const std::string usage = "--drive needs L=DIR with a drive letter A or C to Z, e.g. C=/tmp/out";
  size_t eq = value.find('=');
  // The "=" must be the second character, which allows exactly one letter before it, and the
  // length test refuses an empty folder as in "C=". A missing "=" gives npos and fails here too;
  // later "=" signs belong to the folder name.
  if (eq != 1 || value.size() < 3) return fail(usage + " (got " + inQuotes(value) + ")");
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  if (letter < 'A' || letter > 'Z' || letter == 'B')
    return fail(usage + " (got " + inQuotes(value) + ")");
  std::string dir = value.substr(2);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("--drive " + std::string(1, letter) + "=" + dir + ": not an existing folder");
  // Search permission is needed as well as read permission to reach the files inside. Write
  // permission is not tested here.
  if (::access(dir.c_str(), R_OK | X_OK) != 0)
    return fail("--drive " + std::string(1, letter) + "=" + dir + ": the folder cannot be read");
  // A letter given twice keeps the later folder.
  o.driveFolders[letter] = dir;
  return {};
}

std::string addGeometry(HostOptions& o, const std::string& value) {
  const std::string usage =
      "--geometry needs 8Nh=HEADSxSECTORS with N 0 to 3, heads 1 to 255 and sectors per track "
      "1 to 65535, e.g. 80h=255x63";
  std::string_view v = value;
  size_t eq = v.find('=');
  // The search starts at the "=", so the x of a "0x80" prefix is not taken for the separator. In
  // "0x80=255x63", eq is 4 and x is 8, which leaves "0x80", "255" and "63".
  size_t x = eq == std::string_view::npos ? eq : v.find_first_of("xX", eq);
  if (eq == std::string_view::npos || x == std::string_view::npos)
    return fail(usage + " (got " + inQuotes(value) + ")");
  std::optional<uint8_t> drive = parseHardDiskNumber(v.substr(0, eq));
  std::optional<uint32_t> heads = parseDecimal(v.substr(eq + 1, x - eq - 1));
  std::optional<uint32_t> sectors = parseDecimal(v.substr(x + 1));
  if (!drive || !heads || !sectors || *heads < 1 || *heads > kMaxGeometryHeads || *sectors < 1 ||
      *sectors > kMaxGeometrySectors)
    return fail(usage + " (got " + inQuotes(value) + ")");
  o.geometry[*drive] = HostGeometry{*heads, *sectors};
  return {};
}

// "--sector-size 8Nh=BYTES", or "--sector-size BYTES" for the only hard disk.
std::string addSectorSize(HostOptions& o, const std::string& value) {
  const std::string usage =
      "--sector-size needs 8Nh=BYTES with N 0 to 3 (or BYTES alone for the only hard disk), "
      "e.g. 80h=4096";
  std::string_view v = value;
  const size_t eq = v.find('=');
  std::optional<uint8_t> drive;
  if (eq != std::string_view::npos) {
    drive = parseHardDiskNumber(v.substr(0, eq));
    if (!drive) return fail(usage + " (got " + inQuotes(value) + ")");
  }
  std::optional<uint32_t> bytes =
      parseDecimal(eq == std::string_view::npos ? v : v.substr(eq + 1));
  if (!bytes) return fail(usage + " (got " + inQuotes(value) + ")");
  if (!isSupportedSectorSize(*bytes))
    return fail("--sector-size " + value + ": " + std::to_string(*bytes) +
                "-byte sectors are not supported; korvedan reads disks of 512- and 4096-byte "
                "sectors");
  if (drive)
    o.sectorSize[*drive] = *bytes;
  else
    o.onlyDiskSectorSize = *bytes;
  return {};
}

// "80h" to "83h", "00h" or "01h" (either case) before the "=" of a --badmap value.
std::optional<uint8_t> parseBadmapDrive(std::string_view s) {
  // Stricter than parseHardDiskNumber: the "h" is required, so a mapfile path such as "80=old.map"
  // is still taken whole as a path.
  if (s.size() != 3 || (s[2] != 'h' && s[2] != 'H')) return std::nullopt;
  if (s[0] == '8' && s[1] >= '0' && s[1] <= '3') return static_cast<uint8_t>(0x80 + s[1] - '0');
  if (s[0] == '0' && (s[1] == '0' || s[1] == '1')) return static_cast<uint8_t>(s[1] - '0');
  return std::nullopt;
}

std::string hexNumber(uint8_t drive) {
  const char* digits = "0123456789ABCDEF";
  return std::string{digits[drive >> 4], digits[drive & 15], 'h'};
}

// "--badmap PATH" belongs to the latest --hdd or --floppy before it; "--badmap 8Nh=PATH" (or
// 00h=, 01h=) names the disk, which then may also be a discovered block device.
std::string addBadmap(HostOptions& o, const std::string& value) {
  std::string path = value;
  int drive = o.lastDiskGiven;
  // Only the first "=" is looked at, and only a disk number before it splits the value.
  // "81h=a=b.map" names disk 81h and the file "a=b.map", while "a=b.map" stays one path for the
  // latest disk.
  if (size_t eq = value.find('='); eq != std::string::npos) {
    if (std::optional<uint8_t> named = parseBadmapDrive(std::string_view(value).substr(0, eq))) {
      drive = *named;
      path = value.substr(eq + 1);
    }
  }
  if (path.empty()) return fail("--badmap needs a mapfile after " + inQuotes(value));
  if (drive < 0)
    return fail("--badmap " + path +
                ": give it after the --hdd or --floppy it belongs to, or name the disk as in "
                "--badmap 80h=" +
                path);
  // The map is read while parsing, but whether the named disk exists is known only once the disk
  // list is complete, so installHostDisks checks that.
  RescueMap map = readRescueMap(path);
  if (!map.ok()) return fail("--badmap " + path + ": " + map.error);
  // This creates the entry even when the map lists no unreadable area, so the disk's existence is
  // still checked later. Several maps for one disk add up.
  std::vector<UnreadableArea>& areas = o.unreadable[static_cast<uint8_t>(drive)];
  areas.insert(areas.end(), map.unreadable.begin(), map.unreadable.end());
  return {};
}

std::string setNames(HostOptions& o, const std::string& value) {
  if (value == "long" || value == "dos") {
    o.dosNames = value == "dos";
    return {};
  }
  return fail("--names needs long or dos (got " + inQuotes(value) + ")");
}

// One row of the option table. `apply` returns an empty string on success and the full message on
// failure; an option without a value receives an empty one. `valueName` completes the message for
// a missing value, as in "--hdd needs PATH".
struct OptionSpec {
  std::string_view name;
  bool takesValue;
  std::string_view valueName;
  std::string (*apply)(HostOptions&, const std::string&);
};

constexpr OptionSpec kOptions[] = {
    {"--hdd", true, "PATH", addHdd},
    {"--floppy", true, "PATH", addFloppy},
    {"--drive", true, "L=DIR", addDrive},
    {"--geometry", true, "8Nh=HEADSxSECTORS", addGeometry},
    {"--sector-size", true, "[8Nh=]BYTES", addSectorSize},
    {"--badmap", true, "[8Nh=]MAPFILE", addBadmap},
    {"--names", true, "long or dos", setNames},
    {"--allow-same-disk", false, "",
     [](HostOptions& o, const std::string&) {
       o.allowSameDisk = true;
       return std::string();
     }},
    {"--sparse", false, "",
     [](HostOptions& o, const std::string&) {
       o.sparseImages = true;
       return std::string();
     }},
    {"--help", false, "",
     [](HostOptions& o, const std::string&) {
       // Parsing goes on after this, so a wrong option later in the line still sets `error` beside
       // `help`.
       o.help = true;
       return std::string();
     }},
    {"--version", false, "",
     [](HostOptions& o, const std::string&) {
       o.version = true;
       return std::string();
     }},
};

// Names must match exactly, with no abbreviations. The pointer refers to the static table and
// stays valid.
const OptionSpec* findOption(std::string_view name) {
  for (const OptionSpec& spec : kOptions)
    if (spec.name == name) return &spec;
  return nullptr;
}

// Kernel names grow longer as their numbers grow (sdz, sdaa; nvme9n1, nvme10n1), so shorter
// names first and then plain order keeps the kernel's own order.
bool deviceNameLess(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Gives nullopt when the file is missing or does not start with a number; discoverBlockDevices
// skips such a device just as it skips one of size 0.
std::optional<uint64_t> readSysSize(const std::filesystem::path& file) {
  std::ifstream in(file);
  uint64_t v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

// Owns the service that setBiosDisk knows only by plain pointer, so it must not be reset while
// that pointer is still registered.
std::unique_ptr<HostBiosDisk> installed;

// Marks the rescue-map areas of BIOS disk `drive` unreadable on `disk`.
void applyUnreadable(const HostOptions& options, uint8_t drive, HostDisk& disk) {
  auto found = options.unreadable.find(drive);
  if (found == options.unreadable.end()) return;
  for (const UnreadableArea& area : found->second)
    disk.markUnreadable(area.firstSector, area.sectorCount);
}

}  // namespace

// Stops at the first error and returns what was gathered so far, so the caller has to test `error`
// before using the other fields.
HostOptions parseHostOptions(int argc, const char* const* argv) {
  HostOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] ? argv[i] : "";
    if (!startsWithDashes(arg)) {
      o.rest.emplace_back(arg);
      continue;
    }
    // The split is at the first "=": "--geometry=80h=255x63" gives the name "--geometry" and the
    // value "80h=255x63". Without "=", eq is npos and substr yields the whole argument.
    size_t eq = arg.find('=');
    std::string_view name = arg.substr(0, eq);
    const OptionSpec* spec = findOption(name);
    if (!spec) {
      o.error = fail("unknown option " + std::string(name) + " (see --help)");
      return o;
    }
    std::string value;
    if (!spec->takesValue) {
      if (eq != std::string_view::npos) {
        o.error = fail(std::string(name) + " takes no value");
        return o;
      }
    } else if (eq != std::string_view::npos) {
      value = std::string(arg.substr(eq + 1));
    } else if (i + 1 < argc && argv[i + 1] && !startsWithDashes(argv[i + 1])) {
      // Advancing `i` consumes the value, so the loop does not see it again as an argument of its
      // own.
      value = argv[++i];
    }
    // Catches both "--hdd=" and "--hdd" with nothing usable after it.
    if (spec->takesValue && value.empty()) {
      o.error = fail(std::string(name) + " needs " + std::string(spec->valueName));
      return o;
    }
    if (std::string e = spec->apply(o, value); !e.empty()) {
      o.error = e;
      return o;
    }
  }
  return o;
}

// Lists the whole disks that this process can open for reading. A directory that cannot be listed
// gives an empty result, not an error.
std::vector<std::string> discoverBlockDevices(const std::string& sysBlock,
                                              const std::string& devDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(sysBlock, ec);
  if (ec) return {};
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    // Partitions carry this entry and whole disks do not. If the test itself fails it yields
    // false, and the device is left to the checks below.
    if (fs::exists(entry.path() / "partition", ec)) continue;
    std::optional<uint64_t> size = readSysSize(entry.path() / "size");
    if (!size || *size == 0) continue;  // empty loop and ram devices, drives without media
    std::string node = (fs::path(devDir) / name).string();
    // Opening is the test of access; the descriptor is closed at once. O_NONBLOCK keeps a device
    // that is not ready from holding up the search.
    int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    ::close(fd);
    names.push_back(name);
  }
  // Directory order is unspecified, and this order decides which device becomes 80h.
  std::sort(names.begin(), names.end(), deviceNameLess);
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back((fs::path(devDir) / n).string());
  return paths;
}

std::string hostUsageText() {
  return "Usage: korvedan [HOST OPTIONS] [DOS-STYLE OPTIONS]\n"
         "\n"
         "Host options (taken out before the DOS-style options are read):\n"
         "  --hdd PATH              next hard disk (80h, 81h, 82h, 83h in order): a disk image\n"
         "                          file or a block device; always opened read-only\n"
         "  --floppy PATH           next floppy image (00h, then 01h)\n"
         "  --drive L=DIR           DOS drive L: (A or C to Z) stands for the folder DIR;\n"
         "                          recovered files, backups and dumps go there\n"
         "  --geometry 8Nh=HxS      H heads and S sectors per track for hard disk 8Nh\n"
         "  --sector-size [8Nh=]B   hard disk 8Nh (without 8Nh=, the only one) is an image of\n"
         "                          B-byte sectors, 512 or 4096; without it an image's size is\n"
         "                          found from its tables, a device's from the device\n"
         "  --badmap [8Nh=]MAPFILE  sectors that a rescue mapfile (ddrescue format) does not\n"
         "                          mark finished read as errors; without 8Nh= (or 00h=,\n"
         "                          01h=) it belongs to the --hdd or --floppy before it\n"
         "  --names long|dos        the names recovered files and folders get: the volume's\n"
         "                          own long names (the default) or DOS 8.3 names; the\n"
         "                          destination dialog switches with Ctrl+N\n"
         "  --allow-same-disk       -imageN=PATH and -TEST may write onto a disk being\n"
         "                          examined (refused otherwise: it would overwrite what is\n"
         "                          being recovered); the screen asks before such a write\n"
         "  --sparse                images (-imageN=PATH, Ctrl+I) leave the disk's runs of\n"
         "                          zeros as holes of their files, each piece still 1 GB\n"
         "                          long; the image's destination dialog switches with Ctrl+S\n"
         "  --help                  this text, then the DOS-style options\n"
         "  --version               the version\n"
         "Every option with a value also takes the form --option=VALUE.\n"
         "\n"
         "Without --hdd, the machine's readable whole-disk block devices are the hard disks,\n"
         "in name order. A: is the current folder unless --drive A=DIR says otherwise; with no\n"
         "other drive given, C: is the current folder too.\n"
         "\n"
         "Image series: an image that korvedan wrote in 1 GB pieces is given by its first file\n"
         "(Drive_80.hdd, Drive_C.dim, ...); its pieces Drive_80.001, Drive_80.002, ... in the\n"
         "same folder (the last three characters of the name replaced by the piece number; a\n"
         "name shorter than three characters gets .001, .002, ... appended) are read with it\n"
         "as one disk, as long as every piece before the next is exactly 1 GB.\n"
         "\n"
         "Exit status: 0; 2 for a wrong host option. The image of -imageN=PATH ends with 0\n"
         "when every sector was read and written, 1 when it is incomplete (unreadable\n"
         "sectors, Esc, a failed write), 2 when PATH cannot take it and nothing was written\n"
         "(a folder on a disk being examined among them; -TEST too ends with 2 for that).\n"
         "PATH is a DOS path such as C:\\ or D:\\IMAGES\\ on a drive that stands for a folder.\n"
         "\n"
         "Geometry: a hard disk reports 255 heads. Without --geometry, its sectors per track\n"
         "are the largest of 2048, 63 and 1 that divides the first sector of every partition\n"
         "in its MBR and extended partitions. A disk with no partitions (an empty or wiped\n"
         "table) gets 63 when sector 63 holds a FAT, NTFS or exFAT boot sector or sector 69\n"
         "a FAT32 backup boot sector, as on disks partitioned on cylinder boundaries, and\n"
         "2048 otherwise. Sectors per track set the steps of the drive list and of the\n"
         "partition scan; give --geometry when the rule guesses wrong.\n"
         "\n"
         "Examples:\n"
         "  korvedan --hdd disk.img --drive C=/tmp/recovered\n"
         "  korvedan --hdd /dev/sdb --geometry 80h=255x63\n"
         "  korvedan --hdd rescued.img --badmap rescued.map --drive C=/tmp/recovered\n"
         "  korvedan --hdd /media/usb/Drive_80.hdd --drive C=/tmp/recovered\n"
         "  korvedan --floppy=floppy.img --hdd old.img -lba\n"
         "  korvedan --hdd /dev/sdb --drive A=/tmp/backup -test\n"
         "  korvedan --hdd /dev/sdb --drive D=/mnt/big '-image80h=D:\\'\n";
}

std::string hostVersionText() { return "korvedan " KV_VERSION; }

// Everything is built in local objects and registered only at the end, so a failure on the way
// leaves the service installed before in place.
std::string installHostDisks(const HostOptions& options) {
  std::vector<std::string> hdds = options.hddPaths;
  if (hdds.empty()) {
    hdds = discoverBlockDevices();
    // Only discovered devices can exceed the limit quietly; addHdd has already refused surplus
    // --hdd options.
    if (static_cast<int>(hdds.size()) > kHostHardDiskCount) hdds.resize(kHostHardDiskCount);
  }
  for (const auto& [drive, areas] : options.unreadable) {
    // With two hard disks, 82h gives 2 < 2 and is refused. This runs before any disk is opened
    // here.
    bool present = drive >= 0x80 ? drive - 0x80 < static_cast<int>(hdds.size())
                                 : drive < static_cast<int>(options.floppyPaths.size());
    if (!present)
      return fail("--badmap " + hexNumber(drive) + ": there is no disk " + hexNumber(drive));
  }
  auto service = std::make_unique<HostBiosDisk>();
  for (size_t i = 0; i < hdds.size() && i < static_cast<size_t>(kHostHardDiskCount); ++i) {
    HostDiskOpenResult opened = HostDisk::open(hdds[i]);
    if (!opened.disk) return fail(opened.error);
    // Has to come before the disk is moved into the service, since `opened.disk` is null
    // afterwards.
    applyUnreadable(options, static_cast<uint8_t>(0x80 + i), *opened.disk);
    // Stays empty without a --geometry for this disk, which tells the service that none was given.
    std::optional<HostGeometry> geometry;
    auto g = options.geometry.find(static_cast<uint8_t>(0x80 + i));
    if (g != options.geometry.end()) geometry = g->second;
    service->setHardDisk(static_cast<int>(i), std::move(opened.disk), geometry);
  }
  for (size_t i = 0; i < options.floppyPaths.size() && i < static_cast<size_t>(kHostFloppyCount);
       ++i) {
    HostDiskOpenResult opened = HostDisk::open(options.floppyPaths[i]);
    if (!opened.disk) return fail(opened.error);
    applyUnreadable(options, static_cast<uint8_t>(i), *opened.disk);
    service->setFloppy(static_cast<int>(i), std::move(opened.disk));
  }
  // Registered before the assignment below, which destroys a service installed earlier; the other
  // order would leave the registered pointer dangling for a moment. Moving the unique_ptr does not
  // change the object's address.
  setBiosDisk(service.get());
  installed = std::move(service);
  return {};
}

// Null before a successful install and after uninstallHostDisks. The caller does not own the
// result, and a later install or uninstall invalidates it.
HostBiosDisk* installedHostDisks() { return installed.get(); }

bool anyInstalledHostDisk() {
  if (!installed) return false;
  for (uint8_t drive : {0x00, 0x01, 0x80, 0x81, 0x82, 0x83})
    if (installed->hostDisk(drive)) return true;
  return false;
}

void uninstallHostDisks() {
  // Unregisters only if this service is still the current one, so a different one set since then
  // is kept. This must precede the reset, which destroys the object.
  if (installed && &biosDisk() == installed.get()) setBiosDisk(nullptr);
  installed.reset();
}

}  // namespace kv
