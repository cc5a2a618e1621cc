#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cli/cli_args.h"
#include "cli/cli_commands.h"
#include "cli/cli_session.h"
#include "platform/examined_devices.h"
#include "platform/host_options.h"
#include "shell/host_steps.h"

namespace kv {

namespace {

// Standard output sent to a file (not a terminal or a pipe) on a disk being examined.
bool stdoutOnExaminedDisk() {
  struct stat st{};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return deviceOnExaminedDisk(st.st_dev, pathOfOpenFile(STDOUT_FILENO));
}

// The subcommand's entry in the table; parseCliArgs is only called for a name it holds.
int runParsed(const CliArgs& args) {
  const CliCommand* command = findCliCommand(args.command);
  return command ? command->run(args) : kCliUsage;
}

}  // namespace

int runCli(int argc, char** argv) {
  CliArgs args = parseCliArgs(argc, argv);
  if (!args.ok()) {
    std::fprintf(stderr, "%s\n", args.error.c_str());
    return kCliUsage;
  }
  if (args.help) {
    std::fputs(cliCommandHelp(args.command).c_str(), stdout);
    return kCliOk;
  }
  std::vector<const char*> hostArgv{argv[0]};
  for (const std::string& a : args.hostArgs) hostArgv.push_back(a.c_str());
  HostOptions options = parseHostOptions(static_cast<int>(hostArgv.size()), hostArgv.data());
  if (!options.ok()) {
    std::fprintf(stderr, "%s\nTry 'korvedan %s --help'.\n", options.error.c_str(),
                 args.command.c_str());
    return kCliUsage;
  }
  if (std::string error = startHost(options); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kCliUsage;
  }
  int status = kCliUsage;
  if (stdoutOnExaminedDisk() &&
      !cliOutputOnExaminedDiskAllowed("standard output", args.allowSameDisk)) {
    // Nothing more is written there.
  } else if (!anyInstalledHostDisk()) {
    cliError("no disk to examine; give one with --hdd PATH (a disk image or a block device)");
  } else if (startCliSession(args.dosArgs)) {
    status = runParsed(args);
  }
  clearProgressLine();
  stopHost();
  return status;
}

}  // namespace kv
