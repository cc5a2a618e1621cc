// One libFuzzer target; the build compiles it once per harness with KV_FUZZ_HARNESS naming the
// harness function.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kv::fuzz::KV_FUZZ_HARNESS(data, size);
}
