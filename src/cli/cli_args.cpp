#include "cli/cli_args.h"

#include <cctype>

#include "cli/drive_spec.h"

namespace kv {

namespace {

constexpr std::string_view kCommands[] = {"list", "ls", "cat", "recover", "scan"};

// The host options that take a value (their value may follow as the next argument).
constexpr std::string_view kHostValueOptions[] = {"--hdd", "--floppy", "--drive", "--geometry",
                                                  "--badmap"};

// Which of the subcommand options each subcommand takes.
struct CommandOptions {
  std::string_view command;
  std::string_view options;  // space-separated
};
constexpr CommandOptions kCommandOptions[] = {
    {"list", "--json --allow-same-disk"},
    {"scan", "--json --area --allow-same-disk"},
    {"ls", "--json -r --recursive --deleted --allow-same-disk"},
    {"cat", "--ref --allow-same-disk"},
    {"recover", "--to --deleted-only --names --overwrite --allow-same-disk"},
};

bool takes(std::string_view command, std::string_view option) {
  for (const CommandOptions& c : kCommandOptions) {
    if (c.command != command) continue;
    std::string_view list = c.options;
    while (!list.empty()) {
      size_t space = list.find(' ');
      if (list.substr(0, space) == option) return true;
      if (space == std::string_view::npos) break;
      list.remove_prefix(space + 1);
    }
  }
  return false;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The DOS-style options a subcommand accepts: those that shape the disk model.
bool isDiskDosOption(std::string_view arg) {
  std::string u = upper(arg);
  return u == "-LBA" || u.rfind("-LBA=", 0) == 0 || u.rfind("-RESTOREMBR=", 0) == 0 ||
         u.rfind("-IGNOREMBR=", 0) == 0;
}

bool isHostValueOption(std::string_view name) {
  for (std::string_view o : kHostValueOptions)
    if (o == name) return true;
  return false;
}

}  // namespace

bool isCliCommand(std::string_view word) {
  for (std::string_view c : kCommands)
    if (c == word) return true;
  return false;
}

CliArgs parseCliArgs(int argc, const char* const* argv) {
  CliArgs a;
  a.command = argc > 1 && argv[1] ? argv[1] : "";
  const std::string usage = " (see korvedan " + a.command + " --help)";
  auto fail = [&](const std::string& text) {
    if (a.error.empty()) a.error = "korvedan " + a.command + ": " + text + usage;
  };
  for (int i = 2; i < argc && a.ok(); ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (arg == "--help" || arg == "-h") {
      a.help = true;
      continue;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) a.positional.emplace_back(argv[i] ? argv[i] : "");
      break;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, eq) : arg;
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) inlineValue = arg.substr(eq + 1);
    // The value of an option: after "=", or the next argument.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < argc && argv[i + 1]) return std::string(argv[++i]);
      fail(name + " needs a value");
      return std::nullopt;
    };
    // An on/off option: given means on; "--json=no" is refused rather than read as on.
    auto flag = [&] {
      if (inlineValue) fail(name + " takes no value");
      return !inlineValue;
    };

    if (isHostValueOption(name)) {
      a.hostArgs.push_back(arg);
      if (!inlineValue && i + 1 < argc && argv[i + 1]) a.hostArgs.emplace_back(argv[++i]);
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]))) {
      if (arg[1] != '-' && isDiskDosOption(arg)) {
        a.dosArgs.push_back(arg);
        continue;
      }
      if (!takes(a.command, name)) {
        fail("unknown option " + name);
        break;
      }
      if (name == "--json") {
        a.json = flag();
      } else if (name == "-r" || name == "--recursive") {
        a.recursive = flag();
      } else if (name == "--deleted") {
        a.deleted = flag();
      } else if (name == "--deleted-only") {
        a.deletedOnly = flag();
      } else if (name == "--overwrite") {
        a.overwrite = flag();
      } else if (name == "--allow-same-disk") {
        a.allowSameDisk = flag();
      } else if (name == "--to") {
        if (auto v = value()) {
          if (v->empty()) fail("--to needs a folder");
          a.to = *v;
        }
      } else if (name == "--names") {
        if (auto v = value()) {
          if (*v == "long")
            a.names = NameMode::longNames;
          else if (*v == "dos")
            a.names = NameMode::dosNames;
          else
            fail("--names takes long or dos, not \"" + *v + "\"");
        }
      } else if (name == "--ref") {
        if (auto v = value()) {
          std::optional<uint64_t> n = parseCliNumber(*v);
          if (!n)
            fail("--ref needs an item reference (a number), not \"" + *v + "\"");
          else
            a.ref = *n;
        }
      } else if (name == "--area") {
        std::optional<std::string> start = value();
        if (!start) break;
        if (i + 1 >= argc || !argv[i + 1]) {
          fail("--area needs START and LENGTH (sectors)");
          break;
        }
        std::string length = argv[++i];
        a.areaStart = parseCliNumber(*start);
        a.areaLength = parseCliNumber(length);
        if (!a.areaStart || !a.areaLength || *a.areaLength == 0)
          fail("--area needs START and LENGTH in sectors (LENGTH above 0), not \"" + *start +
               " " + length + "\"");
      }
      continue;
    }
    a.positional.push_back(arg);
  }
  return a;
}

std::string cliCommandsSummary() {
  return "Subcommands (no screen; for scripts; korvedan COMMAND --help for each):\n"
         "  korvedan list --hdd IMG [--json]             the Drives list\n"
         "  korvedan scan --hdd IMG [--area START LEN] [--json]\n"
         "                                               Extended Disk Scan, or one area\n"
         "  korvedan ls --hdd IMG DRIVE [PATH] [-r] [--deleted] [--json]\n"
         "                                               folder listings\n"
         "  korvedan cat --hdd IMG DRIVE PATH | --ref N  one file's bytes to standard output\n"
         "  korvedan recover --hdd IMG DRIVE [PATH...] --to DIR [--deleted-only]\n"
         "                   [--names=long|dos] [--overwrite] [--allow-same-disk]\n"
         "                                               copy and unerase into DIR\n"
         "DRIVE is a letter of the Drives list (C:), found:N (the N-th volume the scan finds)\n"
         "or @SECTOR (the volume whose boot sector is at that sector of HDD 80h).\n"
         "Exit status of the subcommands: 0 all good, 1 some items damaged or failed,\n"
         "2 a usage error or no such drive.\n";
}

std::string cliCommandHelp(const std::string& command) {
  const std::string common =
      "\nDisk options, as for the screen: --hdd PATH, --floppy PATH, --geometry 8Nh=HxS,\n"
      "--badmap [8Nh=]MAPFILE, --drive A=DIR (where -restoreMBR finds its backup), -lba,\n"
      "-lba=N, -restoreMBR=N, -ignoreMBR=N. The disks are only ever read.\n"
      "Output into a file on a disk being examined (--to DIR, or standard output sent to\n"
      "a file there) is refused with status 2 before anything is written: it would overwrite\n"
      "what is being recovered. --allow-same-disk writes there anyway, with a warning.\n"
      "DRIVE: a letter of the Drives list (C:), found:N (the N-th volume the Extended Disk\n"
      "Scan finds; the scan runs again to find it) or @SECTOR (the volume whose boot sector\n"
      "is at absolute sector SECTOR of HDD 80h; 0x for hexadecimal).\n"
      "Exit status: 0 all good, 1 some items damaged or failed, 2 a usage error or no such\n"
      "drive.\n";
  if (command == "list")
    return "Usage: korvedan list --hdd IMG [--json]\n"
           "The Drives list: each row's kind, letter, disk, start and length in sectors,\n"
           "partition type, file system and label, as aligned text or as one JSON array.\n"
           "Example:\n  korvedan list --hdd disk.img\n" +
           common;
  if (command == "scan")
    return "Usage: korvedan scan --hdd IMG [--area START LEN] [--json]\n"
           "The Extended Disk Scan of every hard disk: every FAT and NTFS volume found by its\n"
           "boot sector or a backup of it, numbered found:1, found:2, ... as the other\n"
           "subcommands name them. --area scans only sectors START to START+LEN-1 of HDD 80h\n"
           "and lists every find that fits the area.\n"
           "Examples:\n  korvedan scan --hdd disk.img\n"
           "  korvedan scan --hdd disk.img --area 83968 81920 --json\n" +
           common;
  if (command == "ls")
    return "Usage: korvedan ls --hdd IMG DRIVE [PATH] [-r] [--deleted] [--json]\n"
           "The items of a folder (the root without PATH) as the file panel lists them,\n"
           "with -r every folder below too; --deleted adds the deleted items (marked \"*\").\n"
           "Columns: deleted mark, type, size, attributes, date and time, reference (on FAT\n"
           "the byte position of the item's entry on the volume, on NTFS its MFT record, on\n"
           "exFAT its number), 8.3 name, long-name path. --json prints one array of objects with\n"
           "path, name, short_name, type, deleted, compressed, size, attributes, mtime, ref;\n"
           "mtime says its zone: NTFS in UTC (...Z), FAT local time (none), exFAT local time\n"
           "with the entry's UTC offset where it has one (...+02:00).\n"
           "PATH components match long names exactly or 8.3 names in any case.\n"
           "Examples:\n  korvedan ls --hdd disk.img C: -r --deleted\n"
           "  korvedan ls --hdd disk.img found:1 /Users --json\n" +
           common;
  if (command == "cat")
    return "Usage: korvedan cat --hdd IMG DRIVE PATH\n"
           "       korvedan cat --hdd IMG DRIVE --ref N\n"
           "Writes one file's bytes to standard output (a deleted file is unerased as the\n"
           "panel does; compressed NTFS files are decoded). --ref takes the reference that\n"
           "ls shows. Exit status 1 when the file is damaged or a sector cannot be read (the\n"
           "bytes before it are written).\n"
           "Examples:\n  korvedan cat --hdd disk.img C: /DOCS/NOTES.TXT > notes.txt\n"
           "  korvedan cat --hdd disk.img D: --ref 64 | sha256sum\n" +
           common;
  if (command == "recover")
    return "Usage: korvedan recover --hdd IMG DRIVE [PATH...] --to DIR [--deleted-only]\n"
           "                        [--names=long|dos] [--overwrite] [--allow-same-disk]\n"
           "Copies and unerases into folder DIR (made when missing) as the file panel's\n"
           "Ctrl+C and Ctrl+U do: each PATH (a file, or a folder with everything below it)\n"
           "lands in DIR under its name; without PATH every item of the root does, the\n"
           "folder of lost NTFS items as !UNASSIGNED!. --deleted-only recovers only deleted\n"
           "files, with the folders on their way. Existing files of their source's size\n"
           "are kept unless --overwrite; others were cut short and are replaced. A file\n"
           "takes its name only when whole, so the same command again completes a run\n"
           "that was killed. No name from the disk can place a file outside DIR, and a disk\n"
           "being examined is never written: a DIR on one is refused (see below).\n"
           "Progress goes to standard error when it is a terminal; the summary (copied,\n"
           "damaged, failed, skipped) always does.\n"
           "--names=long (the default) names files and folders by the volume's own names\n"
           "(UTF-8); --names=dos by their 8.3 names.\n"
           "Examples:\n  korvedan recover --hdd disk.img C: --to out/C\n"
           "  korvedan recover --hdd disk.img found:2 /Users/ann --to out --deleted-only\n" +
           common;
  return cliCommandsSummary();
}

}  // namespace kv
