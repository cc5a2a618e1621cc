// Names from a volume made into single path components.
#include "recovery/safe_name.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Forbidden bytes are replaced one for one, so "C:\X" gives "C__X" at the same length. Dots change
// only when "." or ".." is the whole name.
TEST(SafeName, ForbiddenBytesAndDotNamesBecomeUnderscores) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The literals are split after \x7F and \x81 because a hex escape would otherwise take in the
  // following "b" as another digit.
  const Case cases[] = {
      {"plain short name", "README.TXT", "README.TXT"},
      {"long name with spaces and plus", "My file + copy.txt", "My file + copy.txt"},
      {"dot", ".", "_"},
      {"dot dot", "..", "_"},
      {"empty", "", "_"},
      {"three dots stay a name", "...", "..."},
      {"separators", "..\\a/b", ".._a_b"},
      {"drive colon", "C:\\X", "C__X"},
      {"wildcards and quotes", "*?\"<>|", "______"},
      {"control bytes", std::string("a\x01\x1F\x7F" "b"), "a__\x7F" "b"},
      {"code page bytes kept", "\x81" "ber.txt", "\x81" "ber.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeDosName(DynString(c.input)).str(), c.expected);
  }
}

}  // namespace
}  // namespace kv
