// The write system calls this thread has made so far, as the kernel counts them (syscw in
// /proc/thread-self/io); 0 where the count cannot be read, and in a sanitizer build, whose
// runtime makes writes of its own (it probes memory through a pipe). Tests take the difference
// around one operation to see how many writes it made.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace kv::test {

inline uint64_t writeCalls() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
  return 0;
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  return 0;
#endif
#endif
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return 0;
}

}  // namespace kv::test
