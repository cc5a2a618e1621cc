#include "carve/carve_screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "carve/carve_copy.h"
#include "carve/carve_format.h"
#include "platform/dos_files.h"
#include "platform/keys.h"
#include "recovery/copy_screen.h"
#include "recovery/destination.h"
#include "ui/dialogs.h"
#include "ui/list_box.h"
#include "ui/progress_bar.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint8_t kCol = 12, kRow = 6, kWidth = 56, kHeight = 10;
constexpr uint16_t kBarCells = 50;
constexpr double kRedrawSeconds = 0.25;
// The types dialog: one row a format, with a line of keys below it.
constexpr uint8_t kTypesCol = 25, kTypesRow = 2, kTypesWidth = 30, kTypesHeight = 18;

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

DynString padded(std::string text) {
  text.resize(kWidth - 6, ' ');
  return DynString(std::string_view(text));
}

class CarveScreen final : public CarveProgress {
 public:
  CarveScreen() {
    window_.emplace(kCol, kRow, kWidth, kHeight, attrDialog, frameDouble, "Files by their contents");
    window_->writeText("(Press [ESC] to stop; what was written stays)", 7, 4, attrDialog);
  }
  void progress(uint64_t done, uint64_t total, const CarveTally& tally) override {
    double now = nowSeconds();
    if (now - lastDraw_ < kRedrawSeconds && done != total) return;
    lastDraw_ = now;
    double elapsed = now - start_;
    double rate = elapsed > 0 ? done / elapsed : 0;
    char line[96];
    unsigned left = rate > 0 ? static_cast<unsigned>((total - done) / rate) : 0;
    std::snprintf(line, sizeof line, "Read %3u%%   %5.0f MB/s   %u:%02u left",
                  total ? static_cast<unsigned>(done * 100 / total) : 100, rate / 1e6, left / 60, left % 60);
    window_->writeText(padded(line), 1, 3, attrDialog);
    drawProgressBar(*window_, 2, 3, kBarCells, shareBarCells(done, total, kBarCells), attrDialog);
    // The files found so far, per type and outcome.
    uint64_t complete = 0, partial = 0;
    std::map<std::string, uint64_t> byType;
    for (const CarvedEntry& e : tally.files) {
      (e.complete ? complete : partial)++;
      byType[e.type]++;
    }
    std::string types;
    for (const auto& [type, n] : byType) types += type + " " + std::to_string(n) + "  ";
    window_->writeText(padded("Found: " + std::to_string(complete) + " complete, " +
                              std::to_string(partial) + " partial"), 4, 3, attrDialog);
    window_->writeText(padded(types), 5, 3, attrDialog);
  }
  bool stopRequested() override { return kv::escapePressed(); }
  void done() override { window_.reset(); }

 private:
  std::optional<TextWindow> window_;
  double start_ = nowSeconds();
  double lastDraw_ = 0;
};

DynString typeLine(const CarveFormat& format, bool chosen) {
  return DynString(chosen ? " [x] " : " [ ] ").append(format.name);
}

}  // namespace

bool chooseCarveTypes(std::vector<const CarveFormat*>& chosen) {
  const std::span<const CarveFormat> formats = carveFormats();
  std::vector<bool> on(formats.size(), true);
  ListBox list(kTypesCol, kTypesRow, kTypesWidth, kTypesHeight, attrDialog, attrButtonFocus,
               DynString("Types to look for"), 0);
  auto fill = [&] {
    list.clearItems();
    for (size_t i = 0; i < formats.size(); ++i) list.addItem(typeLine(formats[i], on[i]));
  };
  fill();
  list.open(0);
  TextWindow keys(kTypesCol, static_cast<uint8_t>(kTypesRow + kTypesHeight), kTypesWidth, 3,
                  attrDialog, frameDouble, "");
  keys.writeText("Space on/off  A all  Enter", 1, 2, attrDialog);
  uint8_t selection = 0;
  for (;;) {
    const uint16_t key = list.handleKey(selection);
    if (key == keyEsc) return false;
    if (key == keyEnter) break;
    if (key == ' ' && selection < on.size()) {
      on[selection] = !on[selection];
    } else if (key == 'a' || key == 'A') {
      const bool all = std::find(on.begin(), on.end(), false) != on.end();
      std::fill(on.begin(), on.end(), all);
    } else {
      continue;
    }
    fill();
    list.draw(attrButtonFocus);
  }
  chosen.clear();
  for (size_t i = 0; i < formats.size(); ++i)
    if (on[i]) chosen.push_back(&formats[i]);
  // Every type, the default, is asked for as no list at all.
  if (chosen.size() == formats.size()) chosen.clear();
  return !on.empty() && std::find(on.begin(), on.end(), true) != on.end();
}

void carveWithScreen(SectorSource& source, const VolumeArea& area) {
  CarveOptions options;
  if (!chooseCarveTypes(options.formats)) return;
  DynString folder = chooseDestinationFolder(dosDriveMask);
  if (folder.empty()) return;
  options.blockBytes = area.blockBytes;
  options.blockPhase = area.blockPhase;
  CarveRun run;
  {
    CopyScreen copyScreen;
    CarveScreen screen;
    run = carveIntoFolder(source, area.runs, options, folder, copyScreen, screen);
  }
  if (!run.opened) return;
  const CarveResult& result = run.result;
  const CarveTally& tally = run.tally;
  uint64_t complete = 0, partial = 0;
  for (const auto& [type, c] : tally.byType) {
    complete += c.complete;
    partial += c.partial;
  }
  // Short enough for the message box: "Written: 24 complete, 0 partial (4 in two pieces)."
  std::string text = "Written: " + std::to_string(complete) + " complete, " + std::to_string(partial) + " partial";
  if (result.fragmented != 0) text += " (" + std::to_string(result.fragmented) + " in two pieces)";
  text += ".";
  if (tally.full) text += " Destination full.";
  else if (result.stopped) text += " Stopped.";
  if (tally.failed != 0) text += " " + std::to_string(tally.failed) + " not written.";
  showMessage("Carving", DynString(std::string_view(text)), attrDialog, 0);
}

}  // namespace kv
