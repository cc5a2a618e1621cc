// The conversions the file-system readers and the copy engine apply to what is read: NTFS times
// to DOS packed time and date or to host time, UTF-16 names to 8-bit code page characters through
// "Unicode.dat", and UTF-16 names to UTF-8 for host file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv {

// NTFS time (100 ns units since 1601-01-01) to DOS packed time and date.
void ntfsTimeToDos(uint32_t low, uint32_t high, uint16_t& dosTime, uint16_t& dosDate);
inline void ntfsTimeToDos(uint64_t time, uint16_t& dosTime, uint16_t& dosDate) {
  ntfsTimeToDos(static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32), dosTime, dosDate);
}

// "Unicode.dat": a 65,536-byte table, byte k being the code page character for UTF-16 unit k.
// setUnicodeTable takes the table from the file's bytes (the platform reads the file:
// openUnicodeTable in platform/services.h); a short table answers the units it holds. False,
// and no table, when `bytes` is empty.
inline constexpr size_t kUnicodeTableBytes = 65536;
bool setUnicodeTable(std::span<const uint8_t> bytes);
bool unicodeTableOpen();
// Converts count UTF-16LE units at buffer in place to count 8-bit characters followed by count
// spaces (a 0 unit ends the name and the rest becomes spaces).
void unicodeToOem(uint8_t* buffer, uint8_t count);
// The same for a name held as UTF-16 units: one character for each of its first 255 units (a 0
// unit ends the name and the rest become spaces).
std::string oemFromUtf16(std::u16string_view units);
void closeUnicodeTable();

// UTF-16 to UTF-8. A unit that is half of a surrogate pair without its other half becomes
// U+FFFD, so that no unit of a name is dropped without a trace.
std::string utf16ToUtf8(std::u16string_view units);

// NTFS time (100 ns units since 1601-01-01, UTC) as seconds and nanoseconds since 1970-01-01.
// False for a time before 1970 (or 0, "no time").
bool ntfsTimeToUnix(uint64_t time, int64_t& seconds, uint32_t& nanoseconds);

}  // namespace kv
