#include "cli/json_stream.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/unicode_text.h"

namespace kv {

namespace {

// Written out once this much is waiting: few writes, and little held.
constexpr size_t kFlushBytes = 64 * 1024;

// Printable ASCII other than the quote and the backslash stands for itself in a JSON string.
bool plainJsonByte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// Whether value stands for itself in a JSON string: plain ASCII and well-formed UTF-8 sequences
// (which the serializer, not asked for ASCII only, writes as they are). A byte that starts no
// sequence is passed over alone; a sequence takes more than one.
bool plainJsonText(std::string_view value) {
  for (size_t pos = 0; pos < value.size();) {
    const auto lead = static_cast<unsigned char>(value[pos]);
    if (lead < 0x80) {
      if (!plainJsonByte(lead)) return false;
      ++pos;
      continue;
    }
    const size_t at = pos;
    const char32_t c = nextScalar(value, pos);
    // C1 controls are written as they are too; they are left to the serializer all the same.
    if (pos - at == 1 || c < 0xA0) return false;
  }
  return true;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view value) {
  if (!plainJsonText(value)) {
    // Escapes and bytes that are no UTF-8: the library's own serializer decides, so the text stays
    // what a dump of the whole listing made.
    out += nlohmann::json(std::string(value))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += value;
  out += '"';
}

void JsonArrayStream::beginObject() {
  buffer_ += objects_ == 0 ? "[\n  {" : ",\n  {";
  ++objects_;
  firstField_ = true;
}

void JsonArrayStream::key(std::string_view name) {
  buffer_ += firstField_ ? "\n    " : ",\n    ";
  firstField_ = false;
  appendJsonString(buffer_, name);
  buffer_ += ": ";
}

void JsonArrayStream::text(std::string_view name, std::string_view value) {
  key(name);
  appendJsonString(buffer_, value);
}

void JsonArrayStream::boolean(std::string_view name, bool value) {
  key(name);
  buffer_ += value ? "true" : "false";
}

void JsonArrayStream::number(std::string_view name, uint64_t value) {
  key(name);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  buffer_.append(digits, end);
}

void JsonArrayStream::null(std::string_view name) {
  key(name);
  buffer_ += "null";
}

void JsonArrayStream::endObject() {
  buffer_ += firstField_ ? "}" : "\n  }";
  if (buffer_.size() >= kFlushBytes) flush();
}

void JsonArrayStream::finish() {
  buffer_ += objects_ == 0 ? "[]\n" : "\n]\n";
  flush();
  std::fflush(out_);
}

void JsonArrayStream::flush() {
  if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
  buffer_.clear();
}

}  // namespace kv
