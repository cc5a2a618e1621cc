// Which names recovered files and folders are written under: the volume's own long names
// (UTF-8 host names) or their DOS 8.3 names.
#pragma once

#include <cstdint>

namespace kv {

enum class NameMode : uint8_t { longNames, dosNames };

}  // namespace kv
