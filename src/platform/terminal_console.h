// The real console: shows the 80 x 25 page in the terminal through ncursesw and reads the
// terminal keyboard as BIOS key values.
//
// The terminal is taken lazily at the first activate() (or the first key read or present) and
// given back by shutdown(), at exit, and from the handlers of SIGTERM, SIGHUP, SIGINT, SIGSEGV
// and SIGABRT (which then re-raise the signal). A terminal smaller than 80 x 25 shows a notice
// asking for a larger one; keys typed while the notice is up are discarded, since the user
// cannot see what they would act on, and the page returns when the terminal is enlarged.
//
// Polls made before the screen exists (the command-line image) read standard input when it is
// a terminal in the foreground: the first such poll turns off its line editing and echo, and
// every path that gives the terminal back puts its settings back.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "platform/cell_render.h"
#include "platform/console.h"
#include "platform/key_decode.h"

namespace kv {

// The exit status when the full screen is needed and there is no terminal to show it on (no
// controlling terminal and standard input or output not one, or a TERM that terminfo lacks):
// the console prints why on standard error and ends the program when it would first be taken.
// The command-line jobs and --help and --version never take it, so they run without one.
inline constexpr int kNoTerminalStatus = 2;

class TerminalConsole final : public ConsoleService {
 public:
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void activate() override;
  uint16_t readKey() override;
  bool keyPressed() override;
  void present() override;
  void shutdown() override;


 private:
  struct FetchResult {
    bool gotInput = false;  // something was read (a key, or input that decodes to no key)
    uint16_t key = 0;
    char32_t ch = 0;  // the character of keyText
  };
  uint16_t takePending();
  FetchResult fetchOne(int timeoutMs);
  bool enterPlainKeys();
  bool readPlainBytes(int waitMs);
  bool pollPlainKeys();
  void startTerminal();
  void lookUpRuntimeKeys();
  void checkSize();
  void drawPage();
  void drawNotice();
  void presentNow();
  void throttledPresent();

  bool started_ = false;
  bool lost_ = false;  // the terminal stopped delivering input (hang-up, EOF)
  bool utf8_ = true;
  bool cursorHidden_ = false;
  bool tooSmall_ = false;
  ColourDepth depth_ = ColourDepth::mono;
  ColourPairs pairs_{0};
  RuntimeKeyCodes runtimeKeys_;
  std::deque<uint16_t> pending_;   // keys seen by keyPressed, not yet read
  std::deque<char32_t> pendingChars_;  // the character of each keyText in pending_
  std::vector<uint8_t> rawBytes_;  // bytes of an escape sequence being decoded
  bool plainTried_ = false;          // the plain-key mode was tried (it is tried once)
  std::vector<uint8_t> plainBytes_;  // standard input read by polls before the screen
  int readErrors_ = 0;
  std::chrono::steady_clock::time_point lastPresent_{};
  std::chrono::steady_clock::time_point lastEmptyPoll_{};
  int keysFd_ = -1;  // where modifyOtherKeys is asked for; -1 when the terminal does not offer it
  void* screen_ = nullptr;  // the ncurses SCREEN
  std::FILE* ttyIn_ = nullptr;
  std::FILE* ttyOut_ = nullptr;
};

// Gives the terminal back if the console holds it. Safe more than once, from atexit and from
// signal handlers; installed into terminalRestoreHook when the terminal is taken.
void restoreTerminal();

}  // namespace kv
