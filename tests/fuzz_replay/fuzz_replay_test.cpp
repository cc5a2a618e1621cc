// Replays every stored fuzz input (the seeds taken from the fixture images and every finding kept
// as a regression case) through its harness. Under the sanitizer build this is the bounded
// fuzz run of the test command; a harness aborts on a broken invariant.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/fuzz_harnesses.h"

namespace kv::fuzz {

// Test names and messages show the harness by name.
void PrintTo(const Harness& h, std::ostream* os) { *os << h.name; }

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpusFiles(const std::string& harness) {
  std::vector<fs::path> files;
  fs::path dir = fs::path(KV_SOURCE_DIR) / "fuzz" / "corpus" / harness;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<Harness> {};

TEST_P(FuzzReplay, EveryStoredInputRunsClean) {
  const Harness& h = GetParam();
  std::vector<fs::path> files = corpusFiles(h.name);
  ASSERT_FALSE(files.empty()) << "no corpus for " << h.name;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::vector<uint8_t> bytes = readAll(f);
    EXPECT_EQ(h.run(bytes.data(), bytes.size()), 0);
  }
  // The degenerate inputs: nothing at all, and a header alone.
  std::vector<uint8_t> header(kFuzzHeaderSize, 0xFF);
  EXPECT_EQ(h.run(nullptr, 0), 0);
  EXPECT_EQ(h.run(header.data(), header.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, ::testing::ValuesIn(harnesses().begin(),
                                                                     harnesses().end()),
                         [](const ::testing::TestParamInfo<Harness>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kv::fuzz
