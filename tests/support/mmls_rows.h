// A partition row of `mmls` output: "002:  000   0000002048   0000018431   0000016384   name".
// Parsed by hand: std::regex trips GCC 12's uninitialised-value warning under the sanitizers.
#pragma once

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>

namespace kv::test {

struct MmlsRow {
  int entry = 0;  // the table column (the GPT entry index)
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t length = 0;
  std::string description;
};

// True for a row of a partition (a slot "NNN:" followed by a three-digit table number); meta and
// unallocated rows ("-------") are not.
inline bool parseMmlsRow(const std::string& line, MmlsRow& row) {
  std::istringstream in(line);
  std::string slot, table;
  if (!(in >> slot >> table)) return false;
  if (slot.size() < 2 || slot.back() != ':' || table.size() != 3) return false;
  for (size_t i = 0; i + 1 < slot.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(slot[i]))) return false;
  for (char c : table)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  if (!(in >> row.start >> row.end >> row.length)) return false;
  row.entry = std::stoi(table);
  std::getline(in >> std::ws, row.description);
  return true;
}

}  // namespace kv::test
