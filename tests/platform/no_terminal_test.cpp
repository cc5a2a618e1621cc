// The program without any terminal (no controlling terminal, standard input from /dev/null, as
// under CI): the full screen says that it needs one and ends with status 2 before asking or
// doing anything, while --help, --version and the command-line image still run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace kv {
namespace {

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs the program in a new session, so that it has no controlling terminal to fall back on.
ProgramRun runWithoutTerminal(const std::string& args) {
  const std::string command =
      "setsid -w '" + std::string(KV_PROGRAM) + "' " + args + " </dev/null 2>&1";
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

const std::string kDisk = std::string("--hdd '") + KV_FIXTURE_DIR + "/legacy_disk.img'";

TEST(NoTerminal, FullScreenSaysATerminalIsNeededAndExits2) {
  if (std::system("command -v setsid >/dev/null 2>&1") != 0) GTEST_SKIP() << "setsid is missing";
  test::TempFolder c;
  ProgramRun run = runWithoutTerminal(kDisk + " --drive 'C=" + c.path().string() + "'");
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("korvedan: a terminal is needed for the full screen; standard input "
                            "is not a terminal"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Your disks were only read."), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::is_empty(c.path())) << "nothing was written";
}

TEST(NoTerminal, HelpVersionAndCommandLineImageNeedNone) {
  if (std::system("command -v setsid >/dev/null 2>&1") != 0) GTEST_SKIP() << "setsid is missing";
  struct Case {
    const char* name;
    std::string args;
    const char* shows;
  };
  test::TempFolder c;
  const Case cases[] = {
      {"help", "--help", "-imageN=PATH"},
      {"version", "--version", "korvedan"},
      {"command-line image", kDisk + " --drive 'C=" + c.path().string() + "' '-image80h=C:\\'",
       "Disk Image has been created successfully."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ProgramRun run = runWithoutTerminal(k.args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(k.shows), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("terminal is needed"), std::string::npos) << run.output;
  }
  EXPECT_EQ(std::filesystem::file_size(c / "Drive_80.hdd"),
            std::filesystem::file_size(std::string(KV_FIXTURE_DIR) + "/legacy_disk.img"));
}

}  // namespace
}  // namespace kv
