// Names for carved files, from what their contents say: a photo by its EXIF date and camera
// ("2025-08-09 03-15-08 CX-100.jpg"), a video by its creation time, a document by its title or
// creation date; otherwise by type and first sector ("jpg 00012345.jpg"). A partial file says so
// in its name. Nothing read from the disk can make a name reach another folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "carve/carve_engine.h"

namespace kv {

// The name a carved file is given in its type's folder (numbered by the copy's FolderNames where
// two share it).
std::string carvedFileName(const CarvedFile& file);

// Text from the disk made fit to stand in a file name: valid UTF-8 kept, control bytes and
// / \ : * ? " < > | dropped, runs of spaces folded, leading and trailing spaces and dots
// trimmed, cut to at most `maxBytes` bytes at a character boundary. Empty when nothing is left.
std::string cleanNamePart(std::string_view text, size_t maxBytes = 60);

}  // namespace kv
