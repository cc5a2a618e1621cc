/*
 * Implements an 8-bit string whose editing methods change it in place and return it, so that calls
 * chain. Incoming text is cut at its first NUL, and whatever can grow the string is held to
 * kMaxLength, which lets lengths and positions fit in 16 bits. The number formatters build on the
 * same parts: fromReal joins two fromNumber results around a dot.
 */
#include "base/dyn_string.h"

#include <cmath>
#include <cstring>

namespace kv {

namespace {
std::string_view untilNul(std::string_view text) {
  size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// The low 32 bits of value truncated toward zero, two's complement for negative values. Works
// on the floating-point value itself, so values beyond the 64-bit range (or NaN) cannot reach an
// undefined float-to-integer conversion.
uint32_t low32OfTruncation(long double value) {
  if (!std::isfinite(value)) return 0;
  constexpr long double k2To32 = 4294967296.0L;
  long double r = std::fmod(std::trunc(value), k2To32);  // exact, in (-2^32, 2^32)
  // fmod keeps the sign, so a negative remainder is shifted up: -1 becomes 4294967295.
  if (r < 0) r += k2To32;
  return static_cast<uint32_t>(static_cast<uint64_t>(r) & 0xFFFFFFFFu);
}
}  // namespace

DynString::DynString(const char* text) : chars_(text ? text : "") { clampLength(); }

DynString::DynString(std::string_view text) : chars_(untilNul(text)) { clampLength(); }

void DynString::clampLength() {
  if (chars_.size() > kMaxLength) chars_.resize(kMaxLength);
}

// Right-aligns the decimal digits in width characters, padded with spaces. Width 0 means as many
// as the value needs.
DynString DynString::fromNumber(uint32_t value, uint8_t width) {
  unsigned w = width;
  if (w == 0) {
    for (uint32_t v = value; v != 0; v /= 10) ++w;
    if (w == 0) w = 1;
  }
  DynString s;
  s.chars_.assign(w, ' ');
  // Zero is written here because the digit loop stops at once on 0 and would leave only spaces.
  if (value == 0) {
    s.chars_[w - 1] = '0';
    return s;
  }
  for (unsigned pos = w; pos-- > 0;) {
    if (value == 0) break;
    s.chars_[pos] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  // Digits left over mean the value did not fit, so the whole field shows '#': 1234 in width 3
  // gives "###".
  if (value != 0) s.chars_.assign(w, '#');
  return s;
}

// Formats the integer part and the scaled fraction separately; further decimals are cut off, not
// rounded. For 1.0625 with four decimals the fraction becomes 625, is laid out as " 625" and ends
// as "0625", giving "1.0625".
DynString DynString::fromReal(long double value, uint8_t intWidth, uint8_t fracDigits) {
  // Truncation toward zero keeps the low 32 bits of the 64-bit integer part.
  uint32_t ip = low32OfTruncation(value);
  DynString s = fromNumber(ip, intWidth);
  s.append(".");
  long double frac = value - static_cast<long double>(ip);
  for (unsigned i = 0; i < fracDigits; ++i) frac *= 10.0f;
  uint32_t fp = low32OfTruncation(frac);
  size_t dot = s.chars_.size();
  s.append(fromNumber(fp, fracDigits));
  // Only the part after the dot is zero filled; padding before the integer part stays as spaces.
  for (size_t i = dot; i < s.chars_.size(); ++i)
    if (s.chars_[i] == ' ') s.chars_[i] = '0';
  return s;
}

DynString DynString::fromHex32(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  DynString s;
  // 16 to the 7th power, which selects the topmost of eight hex digits.
  uint32_t divisor = 268435456u;
  for (int step = 0; step < 9; ++step) {
    // The dash takes a step of its own and leaves value and divisor alone, so 1234ABCDh gives
    // "1234-ABCD".
    if (step == 4) {
      s.chars_.push_back('-');
      continue;
    }
    s.chars_.push_back(kDigits[(value / divisor) & 15]);
    value %= divisor;
    divisor /= 16;
  }
  return s;
}

uint16_t DynString::find(char c) const {
  size_t pos = chars_.find(c);
  return pos == std::string::npos ? 0 : static_cast<uint16_t>(pos + 1);
}

DynString& DynString::assign(const char* text) {
  chars_.assign(text ? text : "");
  clampLength();
  return *this;
}

DynString& DynString::assign(const DynString& other) {
  // No clamping is needed, as other already keeps the length limit.
  if (this != &other) chars_ = other.chars_;
  return *this;
}

DynString& DynString::append(const char* text) { return append(std::string_view(text ? text : "")); }

DynString& DynString::append(const DynString& other) {
  std::string copy = other.chars_;  // appending a string to itself
  chars_ += copy;
  clampLength();
  return *this;
}

DynString& DynString::append(std::string_view text) {
  chars_.append(untilNul(text));
  clampLength();
  return *this;
}

DynString& DynString::append(char c) {
  if (c != '\0' && chars_.size() < kMaxLength) chars_.push_back(c);
  return *this;
}

// Cuts the text or extends it with spaces.
DynString& DynString::resize(uint16_t n) {
  chars_.resize(n > kMaxLength ? kMaxLength : n, ' ');
  return *this;
}

// Changes only a to z; code page letters from 80h up stay as they are.
DynString& DynString::toUpper() {
  for (char& c : chars_)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return *this;
}

DynString& DynString::dropFront(uint32_t n) {
  if (n >= chars_.size())
    chars_.clear();
  else
    chars_.erase(0, n);
  return *this;
}

// count applies to what is left after start characters are dropped: "ABCDEF" with 2 and 3 gives
// "CDE".
DynString& DynString::keepRange(uint32_t start, uint32_t count) {
  dropFront(start);
  if (count < chars_.size()) chars_.resize(count);
  return *this;
}

DynString& DynString::trimLeft() {
  size_t first = chars_.find_first_not_of(' ');
  if (first == std::string::npos)
    chars_.clear();
  else if (first > 0)
    chars_.erase(0, first);
  return *this;
}

DynString& DynString::trimRight() {
  size_t last = chars_.find_last_not_of(' ');
  if (last == std::string::npos)
    chars_.clear();
  else
    chars_.resize(last + 1);
  return *this;
}

DynString& DynString::trim() { return trimLeft().trimRight(); }

}  // namespace kv
