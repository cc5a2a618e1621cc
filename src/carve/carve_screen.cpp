#include "carve/carve_screen.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "carve/carve_writer.h"
#include "carve/source_input.h"
#include "platform/dos_files.h"
#include "recovery/destination.h"
#include "ui/dialogs.h"
#include "ui/progress_bar.h"
#include "ui/screen.h"

namespace kv {

namespace {

constexpr uint8_t kCol = 12, kRow = 6, kWidth = 56, kHeight = 10;
constexpr uint16_t kBarCells = 50;
constexpr double kRedrawSeconds = 0.25;

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

DynString padded(std::string text) {
  text.resize(kWidth - 6, ' ');
  return DynString(std::string_view(text));
}

class CarveScreen final : public CarveReporter {
 public:
  explicit CarveScreen(CarveWriter& writer) : writer_(writer) {
    window_.emplace(kCol, kRow, kWidth, kHeight, attrDialog, frameDouble, "Files by their contents");
    window_->writeText("(Press [ESC] to stop; what was written stays)", 7, 4, attrDialog);
  }
  void progress(uint64_t done, uint64_t total) override {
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
    uint64_t complete = 0, partial = 0;
    std::string types;
    for (const auto& [type, c] : writer_.tally().byType) {
      complete += c.complete;
      partial += c.partial;
      if (c.complete + c.partial != 0) types += type + " " + std::to_string(c.complete + c.partial) + "  ";
    }
    window_->writeText(padded("Files: " + std::to_string(complete) + " complete, " +
                              std::to_string(partial) + " partial"), 4, 3, attrDialog);
    window_->writeText(padded(types), 5, 3, attrDialog);
  }
  bool stopRequested() override { return kv::escapePressed(); }
  bool fileCarved(const CarvedFile& file, CarveBytes& bytes) override { return writer_.write(file, bytes); }
  void close() { window_.reset(); }

 private:
  CarveWriter& writer_;
  std::optional<TextWindow> window_;
  double start_ = nowSeconds();
  double lastDraw_ = 0;
};

}  // namespace

void carveWithScreen(SectorSource& source, const VolumeArea& area) {
  DynString folder = chooseDestinationFolder(dosDriveMask);
  if (folder.empty()) return;
  SectorSourceCarveInput input(source);
  CarveOptions options;
  options.blockBytes = area.blockBytes;
  options.blockPhase = area.blockPhase;
  CarveResult result;
  CarveTally tally;
  {
    CarveWriter writer(folder.str());
    CarveScreen screen(writer);
    result = carveArea(input, area.runs, options, screen);
    writer.finish();
    screen.close();
    tally = writer.tally();
  }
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
