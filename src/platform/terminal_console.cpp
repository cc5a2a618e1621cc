#include "platform/terminal_console.h"

#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <strings.h>
#include <string>
#include <string_view>

#include "platform/dos_host_guard.h"
#include "platform/services.h"

// The only file that sees curses. Its pseudo-function macros (erase, move, clear, timeout...)
// would clash with ordinary C++ names, so the function forms are used.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace kv {

// The key decoder carries ncurses' key codes as plain numbers; they must match curses.h.
static_assert(kCursesKeyDown == KEY_DOWN && kCursesKeyUp == KEY_UP);
static_assert(kCursesKeyLeft == KEY_LEFT && kCursesKeyRight == KEY_RIGHT);
static_assert(kCursesKeyHome == KEY_HOME && kCursesKeyEnd == KEY_END);
static_assert(kCursesKeyBackspace == KEY_BACKSPACE && kCursesKeyF0 == KEY_F0);
static_assert(kCursesKeyDc == KEY_DC && kCursesKeyIc == KEY_IC);
static_assert(kCursesKeyNpage == KEY_NPAGE && kCursesKeyPpage == KEY_PPAGE);
static_assert(kCursesKeyEnter == KEY_ENTER && kCursesKeyBtab == KEY_BTAB);
static_assert(kCursesKeyA1 == KEY_A1 && kCursesKeyA3 == KEY_A3);
static_assert(kCursesKeyC1 == KEY_C1 && kCursesKeyC3 == KEY_C3);
static_assert(kCursesKeyFind == KEY_FIND && kCursesKeySelect == KEY_SELECT);
static_assert(kCursesKeyResize == KEY_RESIZE);

namespace {

constexpr int kEscapeDelayMs = 25;
constexpr auto kPollPresentInterval = std::chrono::milliseconds(33);  // ~30 per second
// Codes we give Ctrl+PgUp and Ctrl+PgDn when terminfo has no kPRV5/kNXT5; ncurses numbers its
// own extended keys upward from KEY_MAX + 1, far below these.
constexpr int kOwnCtrlPgUpCode = KEY_MAX + 1000;
constexpr int kOwnCtrlPgDnCode = KEY_MAX + 1001;
// A blocking read that keeps failing means the terminal is gone (hang-up, closed input).
constexpr int kMaxReadErrors = 64;
// Reads one keyPressed poll may take while skipping input that makes no key.
constexpr int kMaxPollReads = 64;
// Long work polls once per step (a folder scan once per file record); the terminal is asked
// again only this long after it last had nothing, so a poll costs a clock read, not a system
// call, while a key still arrives well within a frame.
constexpr auto kEmptyPollInterval = std::chrono::milliseconds(1);
// The page uses at most 256 colour combinations.
constexpr int kMaxUsefulPairs = 257;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGSEGV, SIGABRT};

std::atomic<bool> cursesActive{false};
bool handlersInstalled = false;
// The descriptor that modifyOtherKeys was turned on through, -1 while it is off.
std::atomic<int> modifyOtherKeysFd{-1};
// Standard input's settings from before the plain-key mode; valid while plainKeysActive.
struct termios plainKeysSaved {};
std::atomic<bool> plainKeysActive{false};

// tcsetattr is safe in signal handlers.
void leavePlainKeys() {
  if (plainKeysActive.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &plainKeysSaved);
}

// write(2) only: this also runs from the signal handlers.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void modifyOtherKeysOn(int fd) {
  if (fd < 0 || modifyOtherKeysFd.load() >= 0) return;
  writeAll(fd, kModifyOtherKeysOn);
  modifyOtherKeysFd = fd;
}

void modifyOtherKeysOff() {
  int fd = modifyOtherKeysFd.exchange(-1);
  if (fd >= 0) writeAll(fd, kModifyOtherKeysOff);
}

void installHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  installEndFileWritingHandlers(kFatalSignals, restoreTerminal);
  std::atexit(restoreTerminal);
}

bool localeIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr) return false;
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

chtype acsFor(LineGlyph g) {
  switch (g) {
    case LineGlyph::none: break;
    case LineGlyph::hline: return ACS_HLINE;
    case LineGlyph::vline: return ACS_VLINE;
    case LineGlyph::ulcorner: return ACS_ULCORNER;
    case LineGlyph::urcorner: return ACS_URCORNER;
    case LineGlyph::llcorner: return ACS_LLCORNER;
    case LineGlyph::lrcorner: return ACS_LRCORNER;
    case LineGlyph::ltee: return ACS_LTEE;
    case LineGlyph::rtee: return ACS_RTEE;
    case LineGlyph::ttee: return ACS_TTEE;
    case LineGlyph::btee: return ACS_BTEE;
    case LineGlyph::plus: return ACS_PLUS;
    case LineGlyph::block: return ACS_BLOCK;
    case LineGlyph::ckboard: return ACS_CKBOARD;
    case LineGlyph::uarrow: return ACS_UARROW;
    case LineGlyph::darrow: return ACS_DARROW;
    case LineGlyph::larrow: return ACS_LARROW;
    case LineGlyph::rarrow: return ACS_RARROW;
    case LineGlyph::bullet: return ACS_BULLET;
    case LineGlyph::diamond: return ACS_DIAMOND;
    case LineGlyph::degree: return ACS_DEGREE;
    case LineGlyph::plminus: return ACS_PLMINUS;
    case LineGlyph::lequal: return ACS_LEQUAL;
    case LineGlyph::gequal: return ACS_GEQUAL;
    case LineGlyph::pi: return ACS_PI;
    case LineGlyph::sterling: return ACS_STERLING;
  }
  return 0;
}

attr_t videoAttrs(uint8_t cellAttrs) {
  attr_t a = A_NORMAL;
  if (cellAttrs & kCellBold) a |= A_BOLD;
  if (cellAttrs & kCellReverse) a |= A_REVERSE;
  return a;
}

void appendUtf8(std::vector<uint8_t>& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x110000) {
    out.push_back(static_cast<uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  }
}

// Decodes the first key of bytes and removes what it took (at least one byte).
uint16_t takeKey(std::vector<uint8_t>& bytes) {
  KeyToken token = nextKey(bytes);
  const size_t taken = std::min(std::max<size_t>(token.length, 1), bytes.size());
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  return token.key;
}

bool isTerminfoString(const char* s) {
  return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

// The code ncurses reports for an extended key capability, teaching it the usual sequences
// under our own code when terminfo does not describe the key.
int runtimeKeyCode(const char* capability, std::initializer_list<const char*> sequences,
                   int ownCode) {
  const char* s = tigetstr(capability);
  if (isTerminfoString(s)) {
    int code = key_defined(s);
    if (code > 0) return code;
    if (code == 0) define_key(s, ownCode);
  }
  for (const char* seq : sequences)
    if (key_defined(seq) == 0) define_key(seq, ownCode);
  return ownCode;
}

}  // namespace

void restoreTerminal() {
  if (cursesActive.exchange(false)) {
    endwin();
    modifyOtherKeysOff();
  }
  leavePlainKeys();
}

TerminalConsole::TerminalConsole() {
  // The character type only (numbers keep printing as they do): whether names can be shown as
  // the volume holds them is known before the first screen is written.
  std::setlocale(LC_CTYPE, "");
  setUnicodeCells(localeIsUtf8());
}

TerminalConsole::~TerminalConsole() { shutdown(); }

void TerminalConsole::startTerminal() {
  started_ = true;
  leavePlainKeys();  // ncurses takes the settings from here on
  plainBytes_.clear();
  std::setlocale(LC_ALL, "");
  utf8_ = localeIsUtf8();

  // Prefer the controlling terminal, so that redirected standard streams do not matter.
  ttyOut_ = std::fopen("/dev/tty", "w");
  ttyIn_ = std::fopen("/dev/tty", "r");
  SCREEN* screen = nullptr;
  if (ttyOut_ != nullptr && ttyIn_ != nullptr) {
    screen = newterm(nullptr, ttyOut_, ttyIn_);
  } else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    screen = newterm(nullptr, stdout, stdin);
  }
  if (screen == nullptr) {
    // Without a terminal no question can be answered and nothing can be chosen: say why and
    // end before any window would act on keys that nobody typed.
    const char* term = std::getenv("TERM");
    std::string reason;
    if (ttyIn_ == nullptr && !isatty(STDIN_FILENO)) {
      reason = "standard input is not a terminal";
    } else if (ttyOut_ == nullptr && !isatty(STDOUT_FILENO)) {
      reason = "standard output is not a terminal";
    } else {
      reason = std::string("cannot use the terminal (TERM=") + (term ? term : "") + ")";
    }
    std::fflush(stdout);
    std::fprintf(stderr, "korvedan: a terminal is needed for the full screen; %s\n",
                 reason.c_str());
    std::exit(kNoTerminalStatus);
  }
  screen_ = screen;
  set_term(screen);
  cursesActive = true;
  installHandlers();
  terminalRestoreHook = &restoreTerminal;

  raw();  // Ctrl+C, Ctrl+S, Ctrl+Q, Ctrl+Z arrive as keys
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  set_escdelay(kEscapeDelayMs);
  cursorHidden_ = curs_set(0) != ERR;
  if (has_colors()) start_color();
  depth_ = colourDepthFor(has_colors(), COLORS);
  pairs_.reset(std::min(COLOR_PAIRS, kMaxUsefulPairs));
  lookUpRuntimeKeys();
  const char* term = std::getenv("TERM");
  if (term != nullptr && offersModifyOtherKeys(term)) {
    keysFd_ = fileno(ttyOut_ != nullptr ? ttyOut_ : stdout);
    modifyOtherKeysOn(keysFd_);
  }
  checkSize();
}

void TerminalConsole::lookUpRuntimeKeys() {
  runtimeKeys_.ctrlPgUp = runtimeKeyCode("kPRV5", {"\033[5;5~", "\033[5^"}, kOwnCtrlPgUpCode);
  runtimeKeys_.ctrlPgDn = runtimeKeyCode("kNXT5", {"\033[6;5~", "\033[6^"}, kOwnCtrlPgDnCode);
}

void TerminalConsole::activate() {
  if (!started_) {
    startTerminal();
    return;
  }
  if (!cursesActive.exchange(true)) {
    // Taken again after shutdown(): the next refresh puts the program's terminal modes back.
    terminalRestoreHook = &restoreTerminal;
    modifyOtherKeysOn(keysFd_);
    clearok(curscr, TRUE);
    checkSize();
  }
}

void TerminalConsole::shutdown() { restoreTerminal(); }

bool TerminalConsole::enterPlainKeys() {
  plainTried_ = true;
  // Only a terminal of which this process is the foreground: changing the settings from the
  // background would stop the process (SIGTTOU), and so would reading (SIGTTIN).
  if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  struct termios saved {};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  struct termios keys = saved;
  // Keys one by one and unseen; signals stay, so Ctrl+C still ends the program (and the
  // handlers give the settings back).
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  plainKeysSaved = saved;
  installHandlers();
  terminalRestoreHook = &restoreTerminal;
  plainKeysActive = true;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
    plainKeysActive = false;
    return false;
  }
  return true;
}

// Reads what standard input holds now into plainBytes_; when waitMs > 0, first waits that long
// for something to arrive.
bool TerminalConsole::readPlainBytes(int waitMs) {
  if (waitMs > 0) {
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
  }
  uint8_t buffer[64];
  ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) return false;
  plainBytes_.insert(plainBytes_.end(), buffer, buffer + n);
  return true;
}

bool TerminalConsole::pollPlainKeys() {
  if (!plainTried_ && !enterPlainKeys()) return false;
  if (!plainKeysActive.load()) return false;
  if (!pending_.empty()) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastEmptyPoll_ < kEmptyPollInterval) return false;
  readPlainBytes(0);
  // An escape sequence arrives in one piece; a lone ESC is Esc once the rest is overdue.
  for (size_t guard = 0; guard < kMaxKeySequence && sequenceIncomplete(plainBytes_); ++guard)
    if (!readPlainBytes(kEscapeDelayMs)) break;
  while (!plainBytes_.empty()) {
    uint16_t key = takeKey(plainBytes_);
    if (key != 0) pending_.push_back(key);
  }
  if (pending_.empty()) lastEmptyPoll_ = now;
  return !pending_.empty();
}

void TerminalConsole::checkSize() {
  tooSmall_ = !terminalLargeEnough(LINES, COLS);
  werase(stdscr);
}

void TerminalConsole::drawPage() {
  for (int row = 0; row < kScreenRows; ++row) {
    bool wideBefore = false;  // the cell to the left was drawn as a wide character
    for (int col = 0; col < kScreenCols; ++col) {
      const TextCell& text = screenText[row * kScreenCols + col];
      const bool rightHalf = utf8_ && text.ch == kWideRightHalf;
      if (rightHalf && wideBefore) {
        wideBefore = false;
        continue;  // the terminal drew it with its left half
      }
      wideBefore = false;
      RenderedCell cell = renderCell(pageChar(row, col), pageAttr(row, col), depth_, utf8_);
      ColourPairs::Slot slot = pairs_.acquire(cell.colours.fg, cell.colours.bg);
      if (slot.fresh && init_pair(static_cast<short>(slot.pair),
                                  static_cast<short>(cell.colours.fg),
                                  static_cast<short>(cell.colours.bg)) == ERR) {
        if (depth_ == ColourDepth::sixteen) {
          // The terminal claims 16 colours but refuses them: fold onto eight and start over.
          depth_ = ColourDepth::eight;
          pairs_.reset(std::min(COLOR_PAIRS, kMaxUsefulPairs));
          drawPage();
          return;
        }
        slot.pair = 0;
      }
      attr_t attrs = videoAttrs(cell.colours.attrs);
      if (!utf8_ && cell.glyph.line != LineGlyph::none) {
        chtype acs = acsFor(cell.glyph.line);
        mvwaddch(stdscr, row, col, acs | attrs | static_cast<chtype>(COLOR_PAIR(slot.pair)));
        continue;
      }
      // The characters of the cell: its code page glyph, or its Unicode character and marks. A
      // wide character without its right half (overwritten since) shows as a one-cell mark, a
      // right half without its character as a space.
      wchar_t chars[2 + kMaxCellMarks] = {static_cast<wchar_t>(cell.glyph.ch), L'\0'};
      if (utf8_ && text.ch != 0) {
        if (rightHalf) {
          chars[0] = L' ';
        } else if (charClass(text.ch) == CharClass::wide) {
          const bool halfFollows = col + 1 < kScreenCols &&
                                   screenText[row * kScreenCols + col + 1].ch == kWideRightHalf;
          chars[0] = static_cast<wchar_t>(halfFollows ? text.ch : kUnshownMark);
          wideBefore = halfFollows;
        } else {
          chars[0] = static_cast<wchar_t>(text.ch);
        }
        int n = 1;
        if (chars[0] == static_cast<wchar_t>(text.ch))
          for (char32_t m : text.marks)
            if (m != 0) chars[n++] = static_cast<wchar_t>(m);
        chars[n] = L'\0';
      }
      cchar_t cc;
      setcchar(&cc, chars, attrs, static_cast<short>(slot.pair), nullptr);
      // The bottom-right cell of a terminal exactly 80 x 25 reports ERR (the cursor cannot
      // advance past it) yet is drawn.
      mvwadd_wch(stdscr, row, col, &cc);
    }
  }
}

void TerminalConsole::drawNotice() {
  werase(stdscr);
  if (LINES <= 0 || COLS <= 0) return;
  const std::string lines[] = {
      "Please enlarge the terminal to at least 80 x 25",
      "(it is now " + std::to_string(COLS) + " x " + std::to_string(LINES) + ")",
  };
  int row = std::max(0, LINES / 2 - 1);
  for (const std::string& text : lines) {
    if (row >= LINES) break;
    int len = static_cast<int>(text.size());
    int col = std::max(0, (COLS - len) / 2);
    mvwaddnstr(stdscr, row++, col, text.c_str(), std::min(len, COLS - col));
  }
}

void TerminalConsole::presentNow() {
  if (!tooSmall_) {
    drawPage();
  } else {
    drawNotice();
  }
  if (!cursorHidden_ && LINES > 0 && COLS > 0)
    wmove(stdscr, std::min(kScreenRows, LINES) - 1, std::min(kScreenCols, COLS) - 1);
  wrefresh(stdscr);
  lastPresent_ = std::chrono::steady_clock::now();
}

void TerminalConsole::present() {
  activate();
  presentNow();
}

void TerminalConsole::throttledPresent() {
  if (std::chrono::steady_clock::now() - lastPresent_ >= kPollPresentInterval) presentNow();
}

TerminalConsole::FetchResult TerminalConsole::fetchOne(int timeoutMs) {
  wint_t wc = 0;
  if (rawBytes_.empty()) {
    wtimeout(stdscr, timeoutMs);
    int r = wget_wch(stdscr, &wc);
    if (r == ERR) {
      if (timeoutMs < 0 && ++readErrors_ >= kMaxReadErrors) lost_ = true;
      return {};
    }
    readErrors_ = 0;
    if (r == KEY_CODE_YES) {
      if (wc == KEY_RESIZE) {
        checkSize();
        presentNow();
        return {true, 0};
      }
      return {true, decodeCursesKey(static_cast<int>(wc), runtimeKeys_)};
    }
    if (wc != 0x1B) {
      const auto c = static_cast<char32_t>(wc);
      const uint16_t key = decodeChar(c);
      // A character the code page lacks reaches the text boxes of a Unicode screen.
      if (key == 0 && unicodeCells() && c >= 0xA0 && charClass(c) != CharClass::unshown)
        return {true, keyText, c};
      return {true, key};
    }
    rawBytes_.push_back(0x1B);
  }
  // An escape: take the rest of its sequence from what is already waiting (ncurses has waited
  // ESCDELAY for it). An ESC followed by a letter is Alt+letter.
  for (size_t guard = 0; guard < kMaxKeySequence && sequenceIncomplete(rawBytes_); ++guard) {
    wtimeout(stdscr, 0);
    int r = wget_wch(stdscr, &wc);
    if (r == ERR) break;
    if (r == KEY_CODE_YES) {
      if (wc == KEY_RESIZE) {
        checkSize();
        presentNow();
        continue;
      }
      // ESC and then a key ncurses recognised (Alt+Up and the like): the key itself.
      rawBytes_.clear();
      return {true, decodeCursesKey(static_cast<int>(wc), runtimeKeys_)};
    }
    appendUtf8(rawBytes_, static_cast<uint32_t>(wc));
  }
  return {true, takeKey(rawBytes_)};
}

uint16_t TerminalConsole::takePending() {
  uint16_t key = pending_.front();
  pending_.pop_front();
  if (key == keyText && !pendingChars_.empty()) {
    setTypedChar(pendingChars_.front());
    pendingChars_.pop_front();
  }
  return key;
}

uint16_t TerminalConsole::readKey() {
  if (!started_ && !pending_.empty()) return takePending();  // found by a poll before the screen
  activate();
  if (lost_) return keyEsc;
  if (!pending_.empty()) return takePending();
  presentNow();
  // Waits for the user as long as it takes; only a terminal that stops answering ends it.
  while (!lost_) {
    FetchResult r = fetchOne(-1);
    if (r.key != 0 && !tooSmall_) {
      if (r.key == keyText) setTypedChar(r.ch);
      return r.key;
    }
  }
  return keyEsc;
}

bool TerminalConsole::keyPressed() {
  // Before any window has taken the terminal (the command-line jobs print plain text), keys
  // are read from standard input without the screen, so that Esc can stop such a job.
  if (!started_) return pollPlainKeys();
  if (!cursesActive.load()) return false;
  activate();
  if (lost_) return true;  // readKey answers Esc at once, which ends long work
  throttledPresent();
  if (!pending_.empty()) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastEmptyPoll_ < kEmptyPollInterval) return false;
  for (int i = 0; i < kMaxPollReads; ++i) {
    FetchResult r = fetchOne(0);
    if (!r.gotInput) break;
    if (r.key != 0 && !tooSmall_) {
      pending_.push_back(r.key);
      if (r.key == keyText) pendingChars_.push_back(r.ch);
      return true;
    }
  }
  lastEmptyPoll_ = now;
  return false;
}

}  // namespace kv
