#include "cli/cli_args.h"

#include <cctype>

#include "cli/cli_commands.h"
#include "cli/drive_spec.h"

namespace kv {

namespace {

// The host options that take a value (their value may follow as the next argument).
constexpr std::string_view kHostValueOptions[] = {"--hdd", "--floppy", "--drive", "--geometry",
                                                  "--sector-size", "--badmap"};

bool takes(std::string_view command, std::string_view option) {
  if (const CliCommand* c = findCliCommand(command)) {
    std::string_view list = c->options;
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

bool isCliCommand(std::string_view word) { return findCliCommand(word) != nullptr; }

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
      } else if (name == "--no-links") {
        a.noLinks = flag();
      } else if (name == "--overwrite") {
        a.overwrite = flag();
      } else if (name == "--deep") {
        a.deep = flag();
      } else if (name == "--allow-same-disk") {
        a.allowSameDisk = flag();
      } else if (name == "--to") {
        if (auto v = value()) {
          if (v->empty()) fail("--to needs a folder");
          a.to = *v;
        }
      } else if (name == "--whole") {
        a.whole = flag();
      } else if (name == "--types") {
        if (auto v = value()) {
          if (v->empty()) fail("--types needs a list of types");
          a.types = *v;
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
  std::string text = "Subcommands (no screen; for scripts; korvedan COMMAND --help for each):\n";
  for (const CliCommand& c : cliCommands()) text += c.summary;
  text +=
      "DRIVE is a letter of the Drives list (C:), found:N (the N-th volume the scan finds)\n"
      "or @SECTOR (the volume whose boot sector is at that sector of HDD 80h).\n"
      "Exit status of the subcommands: 0 all good, 1 some items damaged or failed,\n"
      "2 a usage error or no such drive.\n";
  return text;
}

std::string cliCommandHelp(const std::string& command) {
  const CliCommand* c = findCliCommand(command);
  if (!c) return cliCommandsSummary();
  return std::string(c->help) +
         "\nDisk options, as for the screen: --hdd PATH, --floppy PATH, --geometry 8Nh=HxS,\n"
         "--sector-size [8Nh=]BYTES, --badmap [8Nh=]MAPFILE, --drive A=DIR (where -restoreMBR\n"
         "finds its backup), -lba, -lba=N, -restoreMBR=N, -ignoreMBR=N. The disks are only ever\n"
         "read.\n"
         "Output into a file on a disk being examined (--to DIR, or standard output sent to\n"
         "a file there) is refused with status 2 before anything is written: it would overwrite\n"
         "what is being recovered. --allow-same-disk writes there anyway, with a warning.\n"
         "DRIVE: a letter of the Drives list (C:), found:N (the N-th volume the Extended Disk\n"
         "Scan finds; the scan runs again to find it) or @SECTOR (the volume whose boot sector\n"
         "is at absolute sector SECTOR of HDD 80h; 0x for hexadecimal).\n"
         "Exit status: 0 all good, 1 some items damaged or failed, 2 a usage error or no such\n"
         "drive.\n";
}

}  // namespace kv
