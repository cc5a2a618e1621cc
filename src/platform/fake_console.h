// A scriptable console for tests: keys come from a queue, the page is never shown, and reading
// from an empty queue throws FakeConsoleEmpty so that a test fails instead of waiting for ever.
// The helpers below read the text page back for assertions.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace kv {

struct FakeConsoleEmpty : std::runtime_error {
  FakeConsoleEmpty() : std::runtime_error("FakeConsole: readKey with no key queued") {}
};

class FakeConsole : public ConsoleService {
 public:
  void push(uint16_t key) { keys_.push_back(key); }
  void push(std::initializer_list<uint16_t> keys) { keys_.insert(keys_.end(), keys); }
  // Queues each byte of text as the key of that character.
  void pushText(std::string_view text);
  // Queues UTF-8 text as typed on a Unicode terminal: code page characters as their keys, the
  // others as keyText with the character.
  void pushUtf8(std::string_view text);
  std::size_t pending() const { return keys_.size(); }
  void clearKeys() { keys_.clear(); }

  void activate() override { ++activations; }
  uint16_t readKey() override;
  bool keyPressed() override;
  void present() override { ++presents; }

  // Runs at the start of every readKey, before a key is taken (or the empty queue throws), with
  // the page as the user would see it while the system waits; tests read the page from here.
  std::function<void()> onRead;

  int activations = 0;  // activate() calls (every window opening makes one)
  int reads = 0;        // keys taken by readKey
  int polls = 0;        // keyPressed() calls
  int presents = 0;     // explicit present() calls

 private:
  std::deque<uint16_t> keys_;
  std::deque<char32_t> chars_;  // the character of each keyText in keys_, in order
};

// A FakeConsole that installs itself as the console while it lives and clears the page first.
class ScopedFakeConsole : public FakeConsole {
 public:
  ScopedFakeConsole();
  ~ScopedFakeConsole() override;
  ScopedFakeConsole(const ScopedFakeConsole&) = delete;
  ScopedFakeConsole& operator=(const ScopedFakeConsole&) = delete;
};

// Sets every cell of the page to ch in attr (the bytes past the 4000 of the page to 0).
void clearPage(uint8_t ch = ' ', uint8_t attr = 0x07);
// The 80 characters of a screen row as code page 437 bytes; empty for a row off the page.
std::string rowText(int row);
// Part of a row: count characters from col (cut at the end of the row).
std::string rowText(int row, int col, int count);
// The same as UTF-8: Unicode cells as their characters and marks (the right half of a wide
// character adds nothing), the other cells as their code page characters.
std::string rowUtf8(int row);
std::string rowUtf8(int row, int col, int count);
// Character and attribute of a cell; 0 for a cell off the page.
uint8_t cellChar(int row, int col);
uint8_t cellAttr(int row, int col);

}  // namespace kv
