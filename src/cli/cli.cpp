#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cli/cli_args.h"
#include "cli/cli_commands.h"
#include "cli/cli_session.h"
#include "disk/geometry.h"
#include "platform/dos_host.h"
#include "platform/examined_devices.h"
#include "platform/host_options.h"

namespace kv {

namespace {

// Standard output sent to a file (not a terminal or a pipe) on a disk being examined.
bool stdoutOnExaminedDisk() {
  struct stat st{};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return deviceOnExaminedDisk(st.st_dev, pathOfOpenFile(STDOUT_FILENO));
}

int runParsed(const CliArgs& args) {
  if (args.command == "list") return runListCommand(args);
  if (args.command == "scan") return runScanCommand(args);
  if (args.command == "ls") return runLsCommand(args);
  if (args.command == "cat") return runCatCommand(args);
  return runRecoverCommand(args);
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
  if (std::string error = installHostDisks(options); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kCliUsage;
  }
  if (HostBiosDisk* disks = installedHostDisks()) applyAlignmentGeometry(*disks);
  int status = kCliUsage;
  if (stdoutOnExaminedDisk() &&
      !cliOutputOnExaminedDiskAllowed("standard output", args.allowSameDisk)) {
    // Nothing more is written there.
  } else if (!anyInstalledHostDisk()) {
    cliError("no disk to examine; give one with --hdd PATH (a disk image or a block device)");
  } else {
    for (const auto& [letter, folder] : options.driveFolders) setDosDrive(letter, folder);
    if (startCliSession(args.dosArgs)) status = runParsed(args);
  }
  clearProgressLine();
  clearDosDrives();
  uninstallHostDisks();
  return status;
}

}  // namespace kv
