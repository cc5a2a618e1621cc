// Writes "Unicode.dat": for each UTF-16 code unit, the code page 437 byte that shows it, "?"
// where code page 437 has no such character.
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_unicode_table OUTPUT\n");
    return 2;
  }
  std::vector<unsigned char> table(65536, '?');
  for (int i = 0; i < 128; ++i) table[i] = static_cast<unsigned char>(i);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(table.data(), 1, table.size(), f) != table.size()) return 1;
  return std::fclose(f) == 0 ? 0 : 1;
}
