// Writes "Unicode.dat": for each UTF-16 code unit, the code page 437 byte that shows it, "?"
// where code page 437 has no such character.
#include <cstdio>
#include <vector>

#include "base/cp437.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_unicode_table OUTPUT\n");
    return 2;
  }
  std::vector<unsigned char> table(65536, '?');
  for (unsigned u = 1; u < 65536; ++u) {
    int b = kv::cp437FromUnicode(static_cast<char32_t>(u));
    if (b >= 0) table[u] = static_cast<unsigned char>(b);
  }
  // Control units keep their own byte: names never show them as glyphs.
  for (unsigned u = 0; u < 32; ++u) table[u] = static_cast<unsigned char>(u);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(table.data(), 1, table.size(), f) != table.size()) return 1;
  return std::fclose(f) == 0 ? 0 : 1;
}
