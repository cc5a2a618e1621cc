/*
 * Feeds hand-built LZNT1 chunks to decompressUnit and checks its result and the first output
 * bytes. The builders put a chunk header before a body of tag bytes, literals and references, and
 * two of them place one reference on either side of the point where the split between distance and
 * length bits moves. Output buffers start zeroed, so zeros after the expected text show where
 * decoding stopped writing.
 */
#include "fs/lznt1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kv {
namespace {

struct Lznt1Case {
  const char* name;
  std::vector<uint8_t> input;
  uint32_t limit;
  uint16_t result;
  // Compared only when `result` is 1, so rejected input leaves it empty.
  std::string expected;  // the first expected.size() output bytes
  size_t outputSize = 65536;
};

// Bit 15 of the header marks the chunk compressed and the low 12 bits hold the body size less one,
// low byte first: a 4-byte body gets B003h, stored as 03 B0. The body must hold 1 to 4,096 bytes,
// or the size spills into the flag bits.
std::vector<uint8_t> compressedChunk(const std::vector<uint8_t>& body) {
  uint16_t header = static_cast<uint16_t>(0xB000 | (body.size() - 1));
  std::vector<uint8_t> c(body.size() + 2);
  c[0] = static_cast<uint8_t>(header);
  c[1] = static_cast<uint8_t>(header >> 8);
  std::copy(body.begin(), body.end(), c.begin() + 2);
  return c;
}

// 16 literals "ABCDEFGHIJKLMNOP" (two tag bytes of 0), then a tag byte 01h and one reference.
std::vector<uint8_t> referenceAfter16(uint16_t word) {
  std::vector<uint8_t> body = {0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                               0x00, 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
  for (uint8_t b : {uint8_t{0x01}, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)})
    body.push_back(b);
  return compressedChunk(body);
}

// 17 literals, then one reference.
std::vector<uint8_t> referenceAfter17(uint16_t word) {
  // Tag 02h has bit 0 clear for the literal 'Q' and bit 1 set for the reference, which therefore
  // starts at position 17.
  std::vector<uint8_t> body = {0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                               0x00, 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
                               0x02, 'Q', static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  return compressedChunk(body);
}

TEST(Lznt1, DecodesUnits) {
  std::vector<uint8_t> stored = {0xFF, 0x3F};  // uncompressed chunk, size bits FFFh
  for (int i = 0; i < 4096; ++i) stored.push_back(static_cast<uint8_t>('a' + i % 26));
  std::vector<uint8_t> shortStored = {0x05, 0x30, 'x', 'y', 'z'};  // says 6 bytes, copies 4,096

  // Near position 0 a word has 4 distance bits (stored less 1) and 12 length bits (stored less 3).
  // Word 0005h after 'q' means 8 more bytes, which limit 3 cuts to "qqq". Word 1000h means
  // distance 2 with one byte written, so it is rejected. Word 0FFFh means 4,098 bytes: a 64-byte
  // output cuts that short with success, while with room for it the chunk passes 4,096 and fails.
  const Lznt1Case cases[] = {
      {"zero header gives success and no output", {0x00, 0x00, 'Z'}, 100, 1, std::string(4, '\0')},
      {"stored chunk copies 4096 bytes", stored, 4096, 1,
       std::string(stored.begin() + 2, stored.end())},
      {"stored chunk ignores a short size field", shortStored, 4096, 1,
       std::string("xyz") + std::string(10, '\0')},
      // At position 16: 4 distance bits. Word 0x3000 = distance 4, length 3: "MNO".
      {"reference at position 16 has 4 distance bits", referenceAfter16(0x3000), 4096, 1,
       "ABCDEFGHIJKLMNOPMNO"},
      // At position 17: 5 distance bits, 11 length bits. Word 0x1800 = distance 4, length 3.
      {"reference at position 17 has 5 distance bits", referenceAfter17(0x1800), 4096, 1,
       "ABCDEFGHIJKLMNOPQNOP"},
      {"w = 0 at position 1 repeats the byte 3 times",
       compressedChunk({0x02, 'q', 0x00, 0x00}), 4096, 1, "qqqq"},
      {"limit stops in the middle of a reference",
       compressedChunk({0x02, 'q', 0x05, 0x00}), 3, 1, std::string("qqq") + std::string(5, '\0')},
      {"tag byte as the chunk's last byte ends it",
       [] {
         // The final 00h is a tag byte with no items after it; 'i' from the next chunk must follow
         // 'h' directly.
         auto a = compressedChunk({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00});
         auto b = compressedChunk({0x00, 'i'});
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(),
       4096, 1, "abcdefghi"},
      {"reference at position 0 is invalid", compressedChunk({0x01, 0x00, 0x00}), 4096, 0, ""},
      {"reference before the chunk start is invalid",
       compressedChunk({0x02, 'q', 0x00, 0x10}), 4096, 0, ""},
      {"a limit above the output size stops at the output's end",
       compressedChunk({0x02, 'q', 0xFF, 0x0F}), 4096, 1, std::string(64, 'q'), 64},
      {"a chunk running past 4096 bytes is invalid",
       compressedChunk({0x02, 'q', 0xFF, 0x0F, 0x00, 'r'}), 8192, 0, ""},
  };
  for (const Lznt1Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.outputSize, 0);
    ASSERT_EQ(decompressUnit(out, c.input, c.limit), c.result);
    if (c.result == 1) {
      EXPECT_EQ(std::string(out.begin(), out.begin() + c.expected.size()), c.expected);
    }
  }
}

TEST(Lznt1, TruncatedInputEndsTheUnitInsideTheBuffers) {
  // A header claiming 4,096 bytes over a 5-byte buffer: decoding stops at the end of the input.
  std::vector<uint8_t> in = {0xFF, 0xBF, 0x00, 'a', 'b'};
  std::vector<uint8_t> out(4096, 0);
  // Running out of input counts as success, with the two literals kept.
  EXPECT_EQ(decompressUnit(out, in, 4096), 1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
  EXPECT_EQ(out[2], 0);
}

TEST(Lznt1, SecondChunkFollowsWhatTheFirstProduced) {
  auto a = compressedChunk({0x00, 'a', 'b', 'c'});
  auto b = compressedChunk({0x02, 'z', 0x00, 0x00});  // "zzzz"
  a.insert(a.end(), b.begin(), b.end());
  std::vector<uint8_t> out(8192, 0);
  ASSERT_EQ(decompressUnit(out, a, 8192), 1);
  // The first chunk yields 3 bytes, so the second starts at offset 3, not 4,096; the eighth byte
  // stays zero because 3 + 4 bytes is all there is.
  EXPECT_EQ(std::string(out.begin(), out.begin() + 8), std::string("abczzzz") + '\0');
}

}  // namespace
}  // namespace kv
