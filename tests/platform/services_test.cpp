#include "platform/services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/conversions.h"

namespace kv {
namespace {

TEST(PrintDosText, LineBreaksAndDollar) {
  std::string out;
  dosTextCapture = &out;
  printDosText("one\n\rtwo$three");
  printDosText("\n\r\n\rNot enough memory.\n\r$");
  std::string longLine(300, 'x');
  printDosText((longLine + "\n\r$").c_str());
  dosTextCapture = nullptr;
  EXPECT_EQ(out, "one\ntwo\n\nNot enough memory.\n" + longLine + "\n");
}

TEST(CheckAllocDeathTest, NullStopsWithMessage) {
  // The child sends standard output to standard error, where the death test looks: the hook
  // runs first, then the message with its line breaks, and the exit status is 0.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        outOfMemoryHook = [] { std::fputs("hook ran|", stdout); };
        checkAlloc(nullptr);
      },
      ::testing::ExitedWithCode(0), "hook ran\\|\n\nNot enough memory\\. Program terminated\\.\n");
  int x = 0;
  checkAlloc(&x);  // returns
}

// With no --drive, recovered files land in the current folder: a "Unicode.dat" among them must
// not become the table at the next start.
TEST(DefaultUnicodeTable, NeverReadFromCurrentFolder) {
  char dir[] = "/tmp/kv_unicode_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string planted = std::string(dir) + "/Unicode.dat";
  FILE* f = std::fopen(planted.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string table(65536, 'Z');
  std::fwrite(table.data(), 1, table.size(), f);
  std::fclose(f);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  closeUnicodeTable();
  openDefaultUnicodeTable();
  const std::string shown = oemFromUtf16(u"A");
  closeUnicodeTable();
  ASSERT_EQ(chdir(old), 0);
  std::remove(planted.c_str());
  rmdir(dir);
  EXPECT_EQ(shown, "A");
}

}  // namespace
}  // namespace kv
