// The names of the pieces of an image series, one rule for the writer (DOS paths) and the reader
// (host paths), so that every series korvedan writes is found again when it is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Folder separators of the two kinds of path.
inline constexpr std::string_view kHostPathSeparators = "/";
inline constexpr std::string_view kDosPathSeparators = "\\:";

// The path of continuation piece k (1, 2, ...) of the series whose first file is firstPath;
// empty for k 0. Only the file name changes, so every piece lies in the first file's folder:
// - a name of three characters or more has its last three replaced by k in at least three
//   digits: Drive_80.hdd, Drive_80.001 ... Drive_80.999, Drive_80.1000; IMAGE.X, IMAG001;
// - a shorter name gets "." and the digits appended: X, X.001; AB, AB.002.
std::string seriesPieceName(std::string_view firstPath, uint64_t k,
                            std::string_view separators = kHostPathSeparators);

}  // namespace kv
