// The subcommands as one table: each is a name, the options it takes, its lines in the summary
// of korvedan --help, its own --help and the function run after the start-up (cli_session.h)
// with its parsed arguments. A subcommand is one entry of the table and the file of its run.
#pragma once

#include <span>
#include <string_view>

#include "cli/cli_args.h"

namespace kv {

struct CliCommand {
  std::string_view name;
  std::string_view options;  // the subcommand options it takes, space-separated
  std::string_view summary;  // its lines in the summary of every subcommand
  std::string_view help;     // its --help, before the disk options every subcommand shares
  int (*run)(const CliArgs& args);
};

// Every subcommand, in the order the summary lists them.
std::span<const CliCommand> cliCommands();
// The subcommand named `name`, or null.
const CliCommand* findCliCommand(std::string_view name);

int runListCommand(const CliArgs& args);
int runScanCommand(const CliArgs& args);
int runLsCommand(const CliArgs& args);
int runCatCommand(const CliArgs& args);
int runRecoverCommand(const CliArgs& args);
int runCarveCommand(const CliArgs& args);

}  // namespace kv
