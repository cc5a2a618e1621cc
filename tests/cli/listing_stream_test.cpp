// ls writes its listing an item at a time: the JSON objects one by one and the table's rows
// after a measuring pass. Either must read exactly as the whole listing, built and then
// printed, reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/json_stream.h"
#include "cli/text_table.h"

namespace kv {
namespace {

// What a stream wrote, read back from a memory file.
class MemoryFile {
 public:
  MemoryFile() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }
  std::FILE* get() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

std::string wholeDump(const nlohmann::json& array) {
  return array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

TEST(JsonArrayStream, WritesWhatADumpOfTheWholeArrayWrites) {
  struct Case {
    const char* name;
    std::string value;
  } const strings[] = {
      {"plain ASCII", "d000/f00001.txt"},
      {"empty", ""},
      {"quote and backslash", "a\"b\\c"},
      {"controls", std::string("tab\there\nnew\x01\x1f") + '\0' + "nul"},
      {"delete stays as it is", "x\x7fy"},
      {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81"},
      {"C1 control in UTF-8", "esc\xc2\x9b"},
      {"byte that is no UTF-8", "bad\xff" "byte"},
      {"UTF-8 cut short at the end", "cut\xc3"},
      {"overlong form", "\xc0\xaf"},
      {"surrogate", "s\xed\xa0\x80s"},
      {"past U+10FFFF", "p\xf4\x90\x80\x80p"},
      {"U+FFFD as the name holds it", "r\xef\xbf\xbdr"},
      {"a lead byte no sequence starts", "l\xf5\x80\x80\x80l"},
      {"a sequence cut short inside", "a\xe2\x82" "b"},
      {"a lone continuation byte", "c\x80" "c"},
      {"UTF-8 then a quote", "\xc3\xa9\""},
  };
  for (const Case& c : strings) {
    SCOPED_TRACE(c.name);
    MemoryFile file;
    {
      JsonArrayStream out(file.get());
      out.beginObject();
      out.text("name", c.value);
      out.null("none");
      out.endObject();
      out.finish();
    }
    nlohmann::json object;
    object["name"] = c.value;
    object["none"] = nullptr;
    EXPECT_EQ(file.text(), wholeDump(nlohmann::json::array({object})));
  }
}

TEST(JsonArrayStream, ArraysOfAnyLength) {
  // No object, one, and enough to be written out in several pieces on the way.
  for (size_t count : {0u, 1u, 3000u}) {
    SCOPED_TRACE(count);
    MemoryFile file;
    nlohmann::json whole = nlohmann::json::array();
    {
      JsonArrayStream out(file.get());
      for (size_t i = 0; i < count; ++i) {
        const std::string path = "folder/" + std::string(i % 97, 'x') + std::to_string(i);
        const uint64_t size = i == 1 ? UINT64_MAX : i * 4099;
        out.beginObject();
        out.boolean("deleted", i % 20 == 0);
        out.text("path", path);
        out.number("size", size);
        out.endObject();
        whole.push_back({{"deleted", i % 20 == 0}, {"path", path}, {"size", size}});
      }
      out.finish();
    }
    EXPECT_EQ(file.text(), wholeDump(whole));
  }
}

TEST(StreamedTable, LinesAreThoseOfTheWholeTable) {
  const std::vector<std::string> headers = {"D", "SIZE", "NAME", "PATH"};
  const std::vector<bool> right = {false, true, false, false};
  const std::vector<std::vector<std::string>> rows = {
      {"*", "38", "F00000.TXT", "d000/f00000.txt"},
      {"", "", "", "!UNASSIGNED!"},                          // empty cells, padding only
      {"*!", "18446744073709551615", "\xc3\x89T\xc3\x89", "caf\xc3\xa9/\xe2\x82\xac"},  // wide
      {"", "7", "CTRL", std::string("new\nline\x1b[2J")},   // controls shown as "?"
      {"", "0", "C1\xc2\x9b", ""},                           // empty last column
  };
  TextTable whole(headers, right);
  StreamedTable streamed(headers, right);
  for (const auto& r : rows) {
    whole.add(r);
    streamed.measure(r);
  }
  std::string lines = streamed.headerLine();
  for (const auto& r : rows) lines += streamed.line(r);
  EXPECT_EQ(lines, whole.text());
}

}  // namespace
}  // namespace kv
