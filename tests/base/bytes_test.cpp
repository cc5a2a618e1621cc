/*
 * Checks the byte helpers on small buffers: comparison with unsigned bytes and a limited count,
 * then filling, copying and measuring text.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

TEST(CompareBytes, Table) {
  struct Case {
    const char* name;
    std::vector<uint8_t> a, b;
    uint16_t count;
    int expected;
  };
  const Case cases[] = {
      {"0x80 vs 0x7F is unsigned", {0x80}, {0x7F}, 1, 1},
      {"smaller", {1, 2, 3}, {1, 2, 4}, 3, -1},
      {"equal", {1, 2, 3}, {1, 2, 3}, 3, 0},
      {"count 0", {1}, {2}, 0, 0},
      {"difference past count ignored", {1, 9}, {1, 0}, 1, 0},
      {"first difference decides", {2, 0}, {1, 9}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareBytes(c.a.data(), c.b.data(), c.count), c.expected);
  }
}

TEST(MemoryHelpers, FillCopyLength) {
  uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
  fillBytes(buf, 0xAA, 2);
  // Bytes 0 to 2 go to 3 to 5, so the ranges touch but do not overlap. The 3 left alone by the
  // two-byte fill therefore appears twice in the result.
  copyBytes(buf + 3, buf, 3);  // forward, byte by byte
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{0xAA, 0xAA, 3, 0xAA, 0xAA, 3}));
  EXPECT_EQ(textLength("NAME.TXT"), 8);
  EXPECT_EQ(textLength(""), 0);
}

}  // namespace
}  // namespace kv
