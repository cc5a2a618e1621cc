/*
 * Replaces bytes one for one after checking them against a short table and the range below 20h, so
 * a name keeps its length unless it was empty, "." or "..".
 */
#include "recovery/safe_name.h"

#include <algorithm>
#include <array>

namespace kv {

namespace {

constexpr std::array<uint8_t, 9> kForbiddenNameChars = {'\\', '/', ':', '*', '?',
                                                         '"',  '<', '>', '|'};
constexpr uint8_t kFirstNameByte = 0x20;

}  // namespace

bool isForbiddenNameByte(uint8_t c) {
  return c < kFirstNameByte ||
         std::find(kForbiddenNameChars.begin(), kForbiddenNameChars.end(), c) !=
             kForbiddenNameChars.end();
}

DynString safeDosName(const DynString& name) {
  // The dot is an allowed byte, so the loop below would leave both dot names unchanged.
  if (name.empty() || name.view() == "." || name.view() == "..") return DynString("_");
  std::string safe(name.view());
  for (char& c : safe)
    if (isForbiddenNameByte(static_cast<uint8_t>(c))) c = kSafeNameFill;
  return DynString(safe);
}

}  // namespace kv
