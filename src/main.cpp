// korvedan: a script subcommand (list, scan, ls, cat, recover) when the first argument names one;
// otherwise host options first (disks, folders behind DOS letters, geometry), then the system
// itself on the DOS-style options that remain.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_args.h"
#include "imaging/disk_image.h"
#include "platform/examined_devices.h"
#include "platform/host_options.h"
#include "platform/services.h"
#include "platform/terminal_console.h"
#include "recovery/copy_engine.h"
#include "recovery/destination.h"
#include "shell/command_line.h"
#include "shell/host_steps.h"
#include "shell/startup.h"

namespace {

// The usage text needs no disk.
bool asksForUsage(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "/?" || a == "-?") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  kv::installNewHandler();
  if (argc > 1 && argv[1] && kv::isCliCommand(argv[1])) return kv::runCli(argc, argv);
  kv::HostOptions options = kv::parseHostOptions(argc, argv);
  if (!options.ok()) {
    // Host option errors are complete messages, "korvedan: " included.
    std::fprintf(stderr, "%s\nTry 'korvedan --help'.\n", options.error.c_str());
    return 2;
  }
  if (options.version) {
    std::printf("%s\n", kv::hostVersionText().c_str());
    return 0;
  }
  if (options.help) {
    std::printf("%s\n%s", kv::hostUsageText().c_str(), kv::cliCommandsSummary().c_str());
    kv::printDosText(kv::kUsageText);
    return 0;
  }
  if (std::string error = kv::startHost(options); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  if (!kv::anyInstalledHostDisk() && !asksForUsage(options.rest)) {
    std::fprintf(stderr,
                 "korvedan: no disk to examine. Give one with --hdd PATH (a disk image or a block\n"
                 "device such as /dev/sdb); without --hdd the machine's disks are used, which\n"
                 "usually needs root. Try 'korvedan --help'.\n");
    return 2;
  }
  const kv::NameMode names = options.dosNames ? kv::NameMode::dosNames : kv::NameMode::longNames;
  kv::setCopyNameMode(names);
  kv::setSameDiskAllowed(options.allowSameDisk);
  kv::setImagesKeepHoles(options.sparseImages);

  static kv::TerminalConsole terminal;
  kv::setConsole(&terminal);

  std::vector<char*> dosArgs;
  dosArgs.push_back(argv[0]);
  for (std::string& arg : options.rest) dosArgs.push_back(arg.data());
  dosArgs.push_back(nullptr);
  int status = kv::runKorvedan(static_cast<int>(dosArgs.size() - 1), dosArgs.data());
  terminal.shutdown();
  kv::stopHost();
  return status;
}
