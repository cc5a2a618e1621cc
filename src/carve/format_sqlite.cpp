// SQLite: the database header's page size times its page count, when the count is in force (the
// change counter and the version-valid-for number agree) and the fixed fields hold their values.
#include "carve/carve_format.h"

namespace kv {

CarveFind parseSqlite(CarveBytes& b) {
  if (!b.matches(0, std::string_view("SQLite format 3\0", 16)) || !b.has(0, 100)) return {};
  uint32_t pageSize = b.be16(16) == 1 ? 65536u : b.be16(16);
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return {};
  // Maximum and minimum embedded payload fractions and the leaf payload fraction: always 64/32/32.
  if (b.u8(21) != 64 || b.u8(22) != 32 || b.u8(23) != 32) return {};
  uint8_t write = b.u8(18), read = b.u8(19);
  if (write < 1 || write > 2 || read < 1 || read > 2) return {};
  uint32_t pages = b.be32(28);
  if (pages == 0 || b.be32(24) != b.be32(92)) return {};
  uint64_t length = uint64_t{pageSize} * pages;
  return b.has(0, length) ? completeFind(length) : partialFind(b.limit());
}

}  // namespace kv
