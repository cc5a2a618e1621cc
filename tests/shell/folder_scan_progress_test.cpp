/*
 * Runs the scan progress callback against a scripted key queue and checks the cells it draws and
 * its result, 1 to go on and 0 to stop.
 */
#include "shell/folder_scan_progress.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/console.h"

namespace kv {
namespace {

class QueueConsole : public ConsoleService {
 public:
  uint16_t readKey() override {
    // front() on an empty deque is undefined, so keyPressed() has to be true before a key is read.
    uint16_t k = keys.front();
    keys.pop_front();
    return k;
  }
  bool keyPressed() override { return !keys.empty(); }
  std::deque<uint16_t> keys;
};

TEST(NtfsScanProgress, DrawsBarAndStopsOnEscOnly) {
  QueueConsole keys;
  setConsole(&keys);
  ProgressCallback progress = makeScanProgressDisplay(8, 20);
  EXPECT_EQ(progress(50), 1);
  EXPECT_EQ(pageChar(9, 24), 'S');
  EXPECT_EQ(pageAttr(9, 24), 63);
  EXPECT_EQ(pageChar(10, 24 + 15), 178);  // 50 / 3 = 16 dark cells
  EXPECT_EQ(pageChar(10, 24 + 16), 176);
  EXPECT_EQ(pageAttr(10, 24), 62);
  EXPECT_EQ(pageChar(11, 27), '(');
  EXPECT_EQ(progress(100), 1);
  EXPECT_EQ(pageChar(10, 24 + 31), 178);
  keys.keys = {'x', 27};
  EXPECT_EQ(progress(10), 1);  // another key is consumed, the scan goes on
  EXPECT_EQ(keys.keys.size(), 1u);
  EXPECT_EQ(progress(10), 0);
  // The queue is a local, so the console pointer is cleared before it dies.
  setConsole(nullptr);
}

}  // namespace
}  // namespace kv
