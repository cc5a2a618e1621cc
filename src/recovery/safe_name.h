// Names read from a volume, made fit to be one component of a destination path.
#pragma once

#include "base/dyn_string.h"

namespace kv {

// The character that stands for anything a DOS name may not hold.
inline constexpr char kSafeNameFill = '_';

// True for a byte that may not appear in a DOS name: the path separators "\" and "/", the drive
// colon, the wildcards "*" and "?", the double quote, "<", ">", "|" and every byte below 20h.
bool isForbiddenNameByte(uint8_t c);

// name with every forbidden byte replaced by "_"; "." and ".." (which would name the folder
// itself or its parent) and the empty name become "_". The result is always one path component,
// so whatever a volume holds, a file built from it stays inside the folder it is written to.
DynString safeDosName(const DynString& name);

}  // namespace kv
