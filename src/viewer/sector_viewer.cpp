// The viewer loop and the content lines of the hex and text modes.
#include "viewer/sector_viewer.h"

#include <cstdio>

#include <algorithm>
#include <array>

#include "disk/physical_drive.h"
#include "platform/dos_host_guard.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/screen.h"
#include "viewer/scroll_view.h"
#include "viewer/sector_dump.h"

namespace kv {

namespace {

constexpr int kBytesPerHexLine = 16;
constexpr uint8_t kKeyBarMarkAttr = attrPanelHot;
constexpr uint8_t kFirstShownChar = 0x20;  // below this the hex view shows "."
constexpr uint8_t kTab = 9;
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr int kTabSpaces = 4;
constexpr char kHorizontalLine = '\xC4';

// The key bar sits in the bottom frame line: CDh B5h ... C6h CDh, with the keys marked by "~".
const DynString& keyBarText() {
  static const DynString text = DynString(
      "\xCD\xB5 ~\x18~,~\x19~,~Home~,~End~-scroll    "
      "~PgUp~,~PgDn~-prev/next    ~Ctrl+G~-go to    "
      "~Tab~-view \xC6\xCD");
  return text;
}

const char kHexDigits[] = "0123456789ABCDEF";

enum class ViewMode { hex, text };

// What was drawn last, so that the lines are rebuilt only when the shown sector changed.
struct DrawnSector {
  bool valid = false;
  ViewMode mode = ViewMode::hex;
  uint64_t position = 0;
  uint64_t baseOffset = 0;
  uint16_t byteCount = 0;
  DynString status;
  DiskSectorBuffer bytes{};

  bool matches(ViewMode m, const ViewerState& s) const {
    return valid && mode == m && position == s.position && baseOffset == s.baseOffset &&
           byteCount == s.byteCount && status == s.status && bytes == sectorBuffer;
  }
  void remember(ViewMode m, const ViewerState& s) {
    valid = true;
    mode = m;
    position = s.position;
    baseOffset = s.baseOffset;
    byteCount = s.byteCount;
    status = s.status;
    bytes = sectorBuffer;
  }
};

// The shown part of sectorBuffer: byteCount bytes, never more than the buffer holds.
std::span<const uint8_t> shownBytes(const ViewerState& state) {
  size_t count = std::min<size_t>(state.byteCount, sectorBuffer.size());
  return std::span<const uint8_t>(sectorBuffer.data(), count);
}

void fillLines(ScrollView& view, ViewMode mode, const ViewerState& state) {
  view.clearLines();
  view.addLine(state.status);
  view.addLine(DynString(std::string(kViewerLineWidth, kHorizontalLine)));
  std::span<const uint8_t> bytes = shownBytes(state);
  std::vector<DynString> content =
      mode == ViewMode::hex ? hexLines(bytes, state.baseOffset) : textLines(bytes);
  for (const DynString& line : content) view.addLine(line);
}

// The offset column: "XXXX-XXXX", with the digits above 32 bits in front past 4 GiB (a file of
// that size: "1-0000-0000"); they take the room of the spaces after the column.
constexpr size_t kOffsetWidth = 9;
DynString offsetText(uint64_t offset) {
  DynString low = DynString::fromHex32(static_cast<uint32_t>(offset));
  if (offset <= 0xFFFFFFFFu) return low;
  char high[16];
  std::snprintf(high, sizeof high, "%llX-", static_cast<unsigned long long>(offset >> 32));
  return DynString(std::string_view(high)) + low;
}

}  // namespace

std::vector<DynString> hexLines(std::span<const uint8_t> bytes, uint64_t baseOffset) {
  std::vector<DynString> lines;
  const size_t count = bytes.size();
  for (size_t start = 0; start < count; start += kBytesPerHexLine) {
    std::string hex;
    std::string chars;
    for (size_t i = start; i < start + kBytesPerHexLine; ++i) {
      if (i < count) {
        uint8_t b = bytes[i];
        hex += kHexDigits[b >> 4];
        hex += kHexDigits[b & 15];
        hex += ' ';
        chars += b >= kFirstShownChar ? static_cast<char>(b) : '.';
      } else {
        hex += "   ";
        chars += ' ';
      }
    }
    DynString line = offsetText(baseOffset + start);
    // Offset digits above 32 bits narrow the three-space gap, down to one space.
    const size_t gap = 3 - std::min<size_t>(line.length() - kOffsetWidth, 2);
    line.append(std::string_view("   ", gap)).append(std::string_view(hex)).append("  ");
    line.append(std::string_view(chars));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<DynString> textLines(std::span<const uint8_t> bytes) {
  std::vector<DynString> lines;
  std::string current;
  auto add = [&current](char c) {
    if (current.size() < kViewerLineWidth) current += c;
  };
  const size_t count = bytes.size();
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (b == kCr && i + 1 < count && bytes[i + 1] == kLf) {
      lines.emplace_back(std::string_view(current));
      current.clear();
      ++i;
    } else if (b == kTab) {
      for (int s = 0; s < kTabSpaces; ++s) add(' ');
    } else {
      add(b == 0 ? ' ' : static_cast<char>(b));
    }
  }
  if (!current.empty()) lines.emplace_back(std::string_view(current));
  return lines;
}

void showSectorViewer(const DynString& dumpName, const DynString& title,
                      const ViewerState& firstState, const ViewerKeyHandler& keyHandler,
                      bool utf8Title) {
  ScrollView view(kViewerCol, kViewerRow, kViewerWidth, kViewerHeight, kViewerFixedLines, attrPanel,
                  title, helpDiskViewer);
  if (utf8Title) view.setUtf8Title();
  view.open();
  drawKeyBar(keyBarText(), '~', kViewerKeyBarRow, kViewerKeyBarCol, kViewerKeyBarWidth, attrPanel,
             kKeyBarMarkAttr);

  ViewerState state = firstState;
  ViewMode mode = ViewMode::hex;
  DrawnSector drawn;
  for (;;) {
    // Rebuilt when the position, the mode or what the source put in the buffer changed, so
    // that the view keeps its scroll place over a sector that was merely read again.
    if (!drawn.matches(mode, state)) {
      fillLines(view, mode, state);
      drawn.remember(mode, state);
    }
    uint16_t key = view.handleKey();
    if (key == keyEsc) break;
    switch (key) {
      case keyTab:
        mode = mode == ViewMode::hex ? ViewMode::text : ViewMode::hex;
        break;
      case keyAltS:
        // A failure to write the dump is not reported; a dump never replaces a file, and one
        // named as a disk being examined says so.
        if (dumpName.empty()) break;
        if (isExaminedHostPath(sectorDumpName(state.position, dumpName).text()))
          showMessage("Error", kExaminedDiskMessage, attrAlert, 0);
        else
          dumpSector(state.position, dumpName, shownBytes(state));
        break;
      case keyHome:
      case keyUp:
      case keyEnd:
      case keyDown:
        break;
      default:
        if (keyHandler) state = keyHandler(key, state.position);
        break;
    }
  }
  view.close();
}

uint64_t moveSectorPosition(uint16_t key, uint64_t position, uint64_t sectorCount) {
  // A source always has at least the sector the viewer opened on.
  const uint64_t last = sectorCount == 0 ? 0 : sectorCount - 1;
  switch (key) {
    case keyCtrlG: {
      uint64_t typed = inputNumber64("Go To Sector", "Enter sector number: ", 0x7F, 0x0F, 0xF0,
                                     position, helpNone);
      return std::min(typed, last);
    }
    case keyPgUp:
      return position == 0 ? position : position - 1;
    case keyPgDn:
      return position >= last ? position : position + 1;
    default:
      return position;
  }
}

}  // namespace kv
