// Small host files the program reads or writes outside the DOS services: a data table read
// whole, and a new file written once in the current folder (the viewer's sector dump).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv {

// Reads at most `maxBytes` from the start of the file at `path` into `out` (its size the bytes
// read; a read error ends them). False when the file cannot be opened.
bool readHostFileStart(const char* path, size_t maxBytes, std::vector<uint8_t>& out);

// Makes the new file `name` holding `data`. An existing file or link of that name is left alone
// (O_EXCL with O_NOFOLLOW: never replaced, never written through), and a file that could not be
// written completely is removed. True when all of `data` was written.
bool writeNewHostFile(const char* name, std::span<const uint8_t> data);

}  // namespace kv
