// The script's copy reporter quotes a file by its host name below --to, in the name mode's own
// encoding: a long-name path is UTF-8 already, a DOS-mode path is code page 437.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_recover.h"
#include "recovery/copy_engine.h"

namespace kv {
namespace {

TEST(TextCopyReporter, QuotesFilesByTheirHostNamesInEitherNameMode) {
  struct Case {
    NameMode mode;
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {NameMode::longNames, "C:\\docs\\caf\xC3\xA9 menu.txt", "docs/caf\xC3\xA9 menu.txt"},
      {NameMode::dosNames, "C:\\DOCS\\CAF\x82.TXT", "DOCS/CAF\xC3\xA9.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    setCopyNameMode(c.mode);
    RecoverOptions options;
    RecoverTotals totals;
    TextCopyReporter reporter(options, totals);
    testing::internal::CaptureStderr();
    reporter.askDamagedFile(DynString(c.path));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string(c.shown) + ": file has been overwritten"), std::string::npos)
        << err;
    EXPECT_EQ(totals.damaged, 1u);
  }
  setCopyNameMode(NameMode::longNames);
}

// The engine's messages of a file not read whole count it damaged; every other error, failed.
TEST(TextCopyReporter, CountsReadAndDecompressionErrorsAsDamagedAndOthersAsFailed) {
  struct Case {
    const char* message;
    bool asked;  // askContinueAfterError (a folder command) rather than tellError
    bool damaged;
  };
  const Case cases[] = {
      {"Error reading file.", true, true},
      {"Error decompressing file.", true, true},
      {"Error writing file.", true, false},
      {"Error reading file. BAD.BIN is incomplete.", false, true},
      {"Error decompressing file. BAD.BIN is incomplete.", false, true},
      {"Error creating folder.", false, false},
      {"Error reading folder structure.", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RecoverOptions options;
    RecoverTotals totals;
    TextCopyReporter reporter(options, totals);
    testing::internal::CaptureStderr();
    if (c.asked)
      EXPECT_TRUE(reporter.askContinueAfterError(DynString(c.message)));
    else
      reporter.tellError(DynString(c.message));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(totals.damaged, c.damaged ? 1u : 0u);
    EXPECT_EQ(totals.failed, c.damaged ? 0u : 1u);
  }
}

}  // namespace
}  // namespace kv
