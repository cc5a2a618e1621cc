/*
 * Holds the page buffer, the console in use and a first-in, first-out queue of keys that were
 * taken from the keyboard but not yet read.
 */
#include "platform/console.h"

#include <cstddef>
#include <deque>

namespace kv {

std::array<uint8_t, kSavedPageBytes> screenPage{};

namespace {

class NoConsole final : public ConsoleService {
 public:
  uint16_t readKey() override { return 27; }
  bool keyPressed() override { return false; }
};

NoConsole noConsole;
ConsoleService* current = &noConsole;
std::deque<uint16_t> keptKeys;

}  // namespace

ConsoleService& console() { return *current; }

void setConsole(ConsoleService* service) {
  current = service ? service : &noConsole;
  keptKeys.clear();
}

// When the queue is full the new key is dropped and the older ones stay.
void keepKey(uint16_t key) {
  if (keptKeys.size() < static_cast<std::size_t>(kMaxKeptKeys)) keptKeys.push_back(key);
}

bool hasKeptKey() { return !keptKeys.empty(); }

bool takeKeptKey(uint16_t& key) {
  if (keptKeys.empty()) return false;
  key = keptKeys.front();
  keptKeys.pop_front();
  return true;
}

}  // namespace kv
