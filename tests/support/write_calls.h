// The write system calls this process has made so far, as the kernel counts them (syscw in
// /proc/self/io); 0 where the count cannot be read. Tests take the difference around one
// operation to see how many writes it made.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace kv::test {

inline uint64_t writeCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return 0;
}

}  // namespace kv::test
