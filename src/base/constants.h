// Named constants every layer shares.
#pragma once

#include <cstdint>

namespace kv {

// Bytes in a sector. Every disk, image, buffer and count of sectors in the system uses 512-byte
// sectors: the BIOS layer answers in them and the readers accept only volumes built of them.
inline constexpr uint32_t kSectorSize = 512;

}  // namespace kv
