// Small crafted hard disks for the backup tests: partition entries written straight into table
// sectors, boot sectors marked with their own sector number.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace kv::test {

class CraftedDisk {
 public:
  explicit CraftedDisk(uint32_t sectors) : bytes_(sectors * 512ull, 0) {}

  // Entry i (0 to 3) of the table in `sector`, and that sector's 55h AAh signature.
  CraftedDisk& entry(uint32_t sector, int i, uint8_t type, uint32_t relative, uint32_t count) {
    uint8_t* e = at(sector) + 446 + 16 * i;
    e[4] = type;
    putLe32(e + 8, relative);
    putLe32(e + 12, count);
    return sign(sector);
  }
  CraftedDisk& sign(uint32_t sector) {
    at(sector)[510] = 0x55;
    at(sector)[511] = 0xAA;
    return *this;
  }
  // A recognisable boot sector: "BOOT", its own sector number, and the signature.
  CraftedDisk& boot(uint32_t sector) {
    uint8_t* s = at(sector);
    s[0] = 'B';
    s[1] = 'O';
    s[2] = 'O';
    s[3] = 'T';
    putLe32(s + 4, sector);
    return sign(sector);
  }
  uint8_t* at(uint32_t sector) { return bytes_.data() + sector * 512ull; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  static void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t> bytes_;
};

}  // namespace kv::test
