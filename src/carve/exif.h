// EXIF: the date a photo was taken and the camera's model, from the TIFF structure of an EXIF
// block (a JPEG's APP1 segment after "Exif\0\0", or a TIFF or raw file's own header).
#pragma once

#include <cstdint>
#include <span>

#include "carve/carve_format.h"

namespace kv {

// DateTimeOriginal (else DateTime) and Model; what is missing or unsound stays empty.
CarveMeta readExifMeta(std::span<const uint8_t> tiff);

}  // namespace kv
