#include "recovery/deep_scan_screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "fs/readers.h"
#include "platform/keys.h"
#include "recovery/file_panel.h"
#include "search/search.h"
#include "ui/dialogs.h"
#include "ui/help.h"
#include "ui/list_box.h"
#include "ui/progress_bar.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint8_t kCol = 12, kRow = 7, kWidth = 56, kHeight = 8;
constexpr uint16_t kBarCells = 50;
constexpr double kRedrawSeconds = 0.25;
// The chooser: as wide as the progress window, up to 12 trees in view.
constexpr uint8_t kChooserRows = 12;
constexpr size_t kRowNameCells = 18, kRowKindCells = 8;

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

DynString padded(std::string text, size_t cells) {
  text.resize(cells, ' ');
  return DynString(std::string_view(text));
}

// The file system's name as the readers' table gives it.
const char* kindName(FsKind kind) {
  const ReaderInfo* reader = readerOf(kind);
  return reader != nullptr ? reader->name : "";
}

class DeepScanWindow final : public DeepScanReporter {
 public:
  DeepScanWindow() {
    window_.emplace(kCol, kRow, kWidth, kHeight, attrDialog, frameDouble, "Deep scan");
    window_->writeText("(Press [ESC] to stop; what was found is kept)", 5, 4, attrDialog);
  }
  bool progress(uint64_t done, uint64_t total, uint64_t found) override {
    const double now = nowSeconds();
    if (now - lastDraw_ >= kRedrawSeconds || done == total) {
      lastDraw_ = now;
      char line[64];
      if (total != 0)
        std::snprintf(line, sizeof line, "Read %3u%%   %llu file records found",
                      static_cast<unsigned>(done * 100 / total),
                      static_cast<unsigned long long>(found));
      else
        std::snprintf(line, sizeof line, "Read %llu MB   %llu file records found",
                      static_cast<unsigned long long>(done / 2048),
                      static_cast<unsigned long long>(found));
      window_->writeText(padded(line, kWidth - 6), 1, 3, attrDialog);
      drawProgressBar(*window_, 3, 3, kBarCells,
                      total != 0 ? shareBarCells(done, total, kBarCells) : 0, attrDialog);
    }
    return !escapePressed();
  }
  void close() { window_.reset(); }

 private:
  std::optional<TextWindow> window_;
  double lastDraw_ = 0;
};

// The chooser of the trees found; Enter opens the tree under the selection in the file panel,
// Ctrl+F searches it and opens the panel at the match chosen, Esc closes the chooser.
void chooseTree(DeepScanResult& scan, char letter, uint32_t driveMask) {
  DynString title(scan.stopped ? "Found by deep scan (stopped)" : "Found by deep scan");
  const auto rows = static_cast<uint8_t>(std::min<size_t>(scan.trees.size(), kChooserRows));
  ListBox box(kCol, 5, kWidth, static_cast<uint8_t>(rows + 2), attrDialog, attrSelect, title,
              helpDeepScan);
  for (const DeepTree& t : scan.trees) box.addItem(deepTreeRow(t));
  box.open(attrSelectIdle);
  uint8_t selected = 0;
  for (;;) {
    const uint16_t key = box.handleKey(selected);
    if (key == keyEsc) break;
    if ((key != keyEnter && key != keyCtrlF) || selected >= scan.trees.size()) continue;
    DeepTree& tree = scan.trees[selected];
    // The panel's path says where the tree came from: "C:\!!! FOUND BY DEEP SCAN !!!\MFT_32\".
    DynString root(kDeepScanLabel);
    root.append('\\').append(tree.name.c_str()).append('\\');
    uint32_t folderRef = 0;
    DynString path;
    std::string longPath;
    box.closeWindow();
    if (key == keyEnter || searchDrive(*tree.fs, folderRef, path, &longPath))
      runFilePanel(*tree.fs, letter, folderRef, path, driveMask, DynString(tree.name.c_str()),
                   longPath, root);
    box.open(attrSelectIdle);
  }
  box.closeWindow();
}

}  // namespace

DynString deepTreeRow(const DeepTree& tree) {
  std::string row = " " + tree.name;
  row.resize(kRowNameCells, ' ');
  row += kindName(tree.fs ? tree.fs->kind() : FsKind::none);
  row.resize(kRowNameCells + kRowKindCells, ' ');
  row += std::to_string(tree.files) + (tree.files == 1 ? " file" : " files");
  return DynString(std::string_view(row));
}

void deepScanWithScreen(SectorSource& source, uint64_t volumeSectors, FileSystem* live,
                        char letter, uint32_t driveMask) {
  DeepScanResult scan;
  {
    DeepScanWindow window;
    scan = runDeepScan(source, volumeSectors, live, &window);
    window.close();
  }
  if (scan.trees.empty()) {
    showMessage("Deep scan",
                scan.stopped ? "Stopped: no earlier folders found so far."
                             : "No folders of an earlier file system were found.",
                attrDialog, 0);
    return;
  }
  chooseTree(scan, letter, driveMask);
}

}  // namespace kv
