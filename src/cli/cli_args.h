// The arguments of the script subcommands (korvedan list | ls | cat | recover | scan ...): each
// subcommand's own options, the host options (--hdd, --floppy, --drive, --geometry, --badmap)
// passed on to the host-option parser unchanged, the DOS-style disk options (-lba, -lba=N,
// -restoreMBR=N, -ignoreMBR=N) passed on to the start-up, and the positional arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/name_mode.h"

namespace kv {

struct CliArgs {
  std::string command;                 // "list", "ls", "cat", "recover", "scan" or "carve"
  std::vector<std::string> hostArgs;   // for parseHostOptions, program name not included
  std::vector<std::string> dosArgs;    // the DOS-style disk options, in order
  std::vector<std::string> positional;
  bool help = false;
  bool json = false;
  bool recursive = false;    // ls -r
  bool deleted = false;      // ls --deleted
  bool deletedOnly = false;  // recover --deleted-only
  bool noLinks = false;      // recover --no-links
  bool overwrite = false;    // recover --overwrite
  bool deep = false;         // ls / recover --deep: the deep scan's trees too
  bool allowSameDisk = false;  // --allow-same-disk: output may go onto a disk being examined
  NameMode names = NameMode::longNames;  // recover --names
  std::optional<uint64_t> ref;  // cat --ref N
  std::optional<uint64_t> areaStart, areaLength;  // scan --area START LEN
  std::string to;               // recover and carve --to DIR
  std::string types;            // carve --types jpg,png,...
  bool whole = false;           // carve --whole
  std::string error;            // a complete usage message when the arguments are wrong

  bool ok() const { return error.empty(); }
};

// True when `word` (argv[1]) names a subcommand.
bool isCliCommand(std::string_view word);

// Parses argv[2..] for the subcommand argv[1].
CliArgs parseCliArgs(int argc, const char* const* argv);

// The --help text of a subcommand, and the summary of all of them for korvedan --help.
std::string cliCommandHelp(const std::string& command);
std::string cliCommandsSummary();

}  // namespace kv
