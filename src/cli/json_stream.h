// A JSON array of objects written one object at a time, so that a listing of any length is
// never held whole. The text is exactly what nlohmann-json's dump(2) makes of the same array:
// two-space indents, ": " after keys, strings escaped as that dump escapes them (ensure_ascii
// off, bytes that are not UTF-8 replaced by U+FFFD). Keys are written in the order given: give
// them sorted, as a nlohmann object keeps them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kv {

class JsonArrayStream {
 public:
  explicit JsonArrayStream(std::FILE* out) : out_(out) {}
  ~JsonArrayStream() { flush(); }
  JsonArrayStream(const JsonArrayStream&) = delete;
  JsonArrayStream& operator=(const JsonArrayStream&) = delete;

  void beginObject();
  void text(std::string_view key, std::string_view value);
  void boolean(std::string_view key, bool value);
  void number(std::string_view key, uint64_t value);
  void null(std::string_view key);
  void endObject();
  // Closes the array ("[]" when no object was written) with a newline, and flushes.
  void finish();

 private:
  void key(std::string_view name);
  void flush();

  std::FILE* out_;
  std::string buffer_;
  uint64_t objects_ = 0;
  bool firstField_ = true;
};

// `value` as a JSON string, quoted and escaped as JsonArrayStream writes it.
void appendJsonString(std::string& out, std::string_view value);

}  // namespace kv
