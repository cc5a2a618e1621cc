// DynString: the one string type of the system.
//
// Characters are 8-bit code page 437 bytes. The text never holds a NUL; a NUL in a source text
// ends it. Changes that would exceed the largest length (65534) are cut at that length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class DynString {
 public:
  static constexpr uint16_t kMaxLength = 65534;

  DynString() = default;
  DynString(const char* text);            // NOLINT: implicit from text literals, as texts are
  explicit DynString(std::string_view text);
  DynString(const DynString&) = default;
  DynString(DynString&&) noexcept = default;
  DynString& operator=(const DynString&) = default;
  DynString& operator=(DynString&&) noexcept = default;

  static DynString fromNumber(uint32_t value, uint8_t width);
  static DynString fromReal(long double value, uint8_t intWidth, uint8_t fracDigits);
  static DynString fromHex32(uint32_t value);

  uint16_t length() const { return static_cast<uint16_t>(chars_.size()); }
  const char* text() const { return chars_.c_str(); }
  std::string_view view() const { return chars_; }
  const std::string& str() const { return chars_; }
  // The character at a 0-based index, 0 at or beyond the end.
  uint8_t charAt(uint32_t index) const {
    return index < chars_.size() ? static_cast<uint8_t>(chars_[index]) : 0;
  }
  // 1-based position of the first occurrence of c, 0 when absent.
  uint16_t find(char c) const;
  bool equals(const DynString& other) const { return chars_ == other.chars_; }
  bool operator==(const DynString& other) const { return equals(other); }
  bool empty() const { return chars_.empty(); }

  DynString& assign(const char* text);
  DynString& assign(const DynString& other);
  DynString& append(const char* text);
  DynString& append(const DynString& other);
  DynString& append(std::string_view text);
  DynString& append(char c);
  DynString& resize(uint16_t n);
  DynString& toUpper();
  DynString& dropFront(uint32_t n);
  DynString& keepRange(uint32_t start, uint32_t count);
  DynString& trimLeft();
  DynString& trimRight();
  DynString& trim();

 private:
  void clampLength();
  std::string chars_;
};

inline DynString operator+(DynString a, const DynString& b) { return a.append(b); }
inline DynString operator+(DynString a, const char* b) { return a.append(b); }

}  // namespace kv
