// Screens seen by the user while the viewer waits for keys: every readKey of the fake console
// records the 25 rows of the page (and the attributes of the right border column).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/fake_console.h"

namespace kv::test {

struct Screen {
  std::array<std::string, kScreenRows> rows;
  std::array<uint8_t, kScreenRows> borderAttrs;  // attribute of column 79 of each row
  const std::string& operator[](int row) const { return rows[row]; }
};

class ScreenRecorder {
 public:
  explicit ScreenRecorder(FakeConsole& console) {
    console.onRead = [this] {
      Screen s;
      for (int r = 0; r < kScreenRows; ++r) {
        s.rows[r] = rowText(r);
        s.borderAttrs[r] = cellAttr(r, kScreenCols - 1);
      }
      screens.push_back(std::move(s));
    };
  }
  const Screen& last() const { return screens.back(); }
  std::vector<Screen> screens;
};

// text padded with spaces to width.
inline std::string padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

}  // namespace kv::test
