// The subcommands, each run after the start-up (cli_session.h) with its parsed arguments.
#pragma once

#include "cli/cli_args.h"

namespace kv {

int runListCommand(const CliArgs& args);
int runScanCommand(const CliArgs& args);
int runLsCommand(const CliArgs& args);
int runCatCommand(const CliArgs& args);
int runRecoverCommand(const CliArgs& args);

}  // namespace kv
