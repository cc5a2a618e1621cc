#include "platform/services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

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

}  // namespace
}  // namespace kv
