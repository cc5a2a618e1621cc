// The script subcommands: korvedan list | scan | ls | cat | recover, on the same engines as the
// full screen, with no screen. main() hands the whole command line over when its first argument
// names a subcommand.
#pragma once

namespace kv {

// Runs the subcommand argv[1]; the result is the exit status (0, 1 or 2, see cli_session.h).
int runCli(int argc, char** argv);

}  // namespace kv
