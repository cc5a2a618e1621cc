#include "platform/console.h"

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

}  // namespace

ConsoleService& console() { return *current; }

void setConsole(ConsoleService* service) { current = service ? service : &noConsole; }

}  // namespace kv
