// korvedan carve: files back by their contents from a volume's free space (or all of it with
// --whole), a found volume, an area given by its boot sector, or the whole disk.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "carve/carve_engine.h"
#include "carve/carve_copy.h"
#include "carve/volume_area.h"
#include "cli/cli_commands.h"
#include "cli/cli_recover.h"
#include "cli/cli_session.h"
#include "cli/cli_volume.h"
#include "disk/physical_drive.h"
#include "platform/dos_host.h"
#include "platform/dos_host_guard.h"
#include "platform/examined_devices.h"

namespace kv {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// What is carved: its source, the runs of it, and the block files start on when known.
struct CarveTarget {
  OpenVolume volume;
  std::unique_ptr<SectorSource> diskSource;
  std::vector<SectorRun> runs;
  uint32_t blockBytes = 0;
  uint64_t blockPhase = 0;
  SectorSource* source() { return diskSource ? diskSource.get() : volume.source.get(); }
};

int resolveTarget(const CliArgs& args, CarveTarget& t) {
  const std::string& text = args.positional[0];
  if (text == "disk") {
    const PhysicalDrive& d = physicalDrives[kFirstHardDiskIndex];
    if (!d.present || d.totalSectors == 0) {
      cliError("disk: there is no hard disk 80h to carve");
      return kCliUsage;
    }
    t.diskSource = std::make_unique<PartitionRangeSource>(kFirstHardDiskIndex, 0, d.totalSectors);
    t.runs.push_back({0, d.totalSectors});
    return kCliOk;
  }
  if (int status = openVolumeArg(text, t.volume, false); status != kCliOk) return status;
  uint64_t sectors = t.volume.entry.sectorCount;
  if (uint64_t limit = t.volume.source->sectorLimit(); limit != 0) sectors = limit;
  VolumeArea area = volumeCarveArea(*t.volume.fs, sectors, args.whole);
  if (!args.whole && !area.freeOnly)
    cliNote(std::string(t.volume.fs->name()) + ": its free space is not known here; the whole volume is carved");
  t.runs = std::move(area.runs);
  t.blockBytes = area.blockBytes;
  t.blockPhase = area.blockPhase;
  return kCliOk;
}

class TextCarveProgress final : public CarveProgress {
 public:
  TextCarveProgress() : shown_(progressShown()) {}
  void progress(uint64_t done, uint64_t total, const CarveTally& tally) override {
    if (!shown_) return;
    double now = nowSeconds();
    if (now - lastDraw_ < 0.2 && done != total) return;
    lastDraw_ = now;
    double rate = now > start_ ? done / (now - start_) / 1e6 : 0;
    unsigned percent = total ? static_cast<unsigned>(done * 100 / total) : 100;
    drawProgressLine(std::to_string(tally.files.size()) + " files  " + std::to_string(percent) +
                     "%  " + std::to_string(static_cast<int>(rate)) + " MB/s");
  }

 private:
  bool shown_;
  double start_ = nowSeconds();
  double lastDraw_ = 0;
};

std::vector<const CarveFormat*> chosenFormats(const std::string& types, std::string& error) {
  std::vector<const CarveFormat*> out;
  size_t at = 0;
  while (!types.empty() && at <= types.size()) {
    size_t comma = types.find(',', at);
    std::string name = types.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!name.empty()) {
      const CarveFormat* f = carveFormatNamed(name);
      if (f == nullptr) {
        error = "--types: no format called \"" + name + "\" (see korvedan carve --help)";
        return {};
      }
      out.push_back(f);
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

int runCarveCommand(const CliArgs& args) {
  if (args.positional.size() != 1) {
    cliError("carve needs one TARGET: a DRIVE or disk (see korvedan carve --help)");
    return kCliUsage;
  }
  if (args.to.empty()) {
    cliError("carve needs --to DIR, the folder the files go to (see korvedan carve --help)");
    return kCliUsage;
  }
  if (hostFolderOnExaminedDisk(args.to) &&
      !cliOutputOnExaminedDiskAllowed("--to " + args.to, args.allowSameDisk))
    return kCliUsage;
  CarveOptions options;
  std::string error;
  options.formats = chosenFormats(args.types, error);
  if (!error.empty()) {
    cliError(error);
    return kCliUsage;
  }
  CarveTarget target;
  if (int status = resolveTarget(args, target); status != kCliOk) return status;
  options.blockBytes = target.blockBytes;
  options.blockPhase = target.blockPhase;

  std::error_code ec;
  std::filesystem::create_directories(args.to, ec);
  if (ec || !std::filesystem::is_directory(args.to) || !setDosDrive('C', args.to)) {
    cliError("--to " + args.to + ": cannot make the folder (" + ec.message() + ")");
    return kCliUsage;
  }
  installEndFileWritingHandlers(kEndingSignals);
  double start = nowSeconds();
  RecoverOptions copyOptions;
  RecoverTotals totals;
  CarveRun run;
  {
    TextCopyReporter copyReporter(copyOptions, totals);
    TextCarveProgress progress;
    run = carveIntoFolder(*target.source(), target.runs, options, DynString("C:"), copyReporter,
                          progress);
    clearProgressLine();
  }
  if (!run.opened) return kCliUsage;
  const CarveResult& result = run.result;
  const CarveTally& tally = run.tally;
  double seconds = nowSeconds() - start;
  uint64_t complete = 0, partial = 0;
  for (const auto& [type, c] : tally.byType) {
    if (c.complete + c.partial == 0) continue;
    std::fprintf(stderr, "  %-8s %6llu complete %6llu partial\n", type.c_str(),
                 static_cast<unsigned long long>(c.complete), static_cast<unsigned long long>(c.partial));
    complete += c.complete;
    partial += c.partial;
  }
  if (result.unreadableSectors != 0)
    cliNote(std::to_string(result.unreadableSectors) + " sector(s) could not be read and were taken as zeros");
  if (tally.full) cliError("the carving stopped because the destination is full");
  if (tally.failed != 0) cliError(std::to_string(tally.failed) + " file(s) could not be written");
  uint64_t areaSectors = 0;
  for (const SectorRun& r : target.runs) areaSectors += r.count;
  std::fprintf(stderr, "korvedan: carved %llu complete and %llu partial file(s) (%llu joined from two pieces) from %llu MiB in %.1f s\n",
               static_cast<unsigned long long>(complete), static_cast<unsigned long long>(partial),
               static_cast<unsigned long long>(result.fragmented),
               static_cast<unsigned long long>(areaSectors * kCarveSectorBytes >> 20), seconds);
  if (args.json) {
    nlohmann::json files = nlohmann::json::array();
    for (const CarvedEntry& e : tally.files) {
      if (!e.written) continue;
      files.push_back({{"name", e.path}, {"type", e.type}, {"first_sector", e.firstSector},
                       {"size", e.size}, {"complete", e.complete}, {"fragmented", e.fragmented}});
    }
    nlohmann::json counts = nlohmann::json::object();
    for (const auto& [type, c] : tally.byType)
      if (c.complete + c.partial != 0) counts[type] = {{"complete", c.complete}, {"partial", c.partial}};
    nlohmann::json out = {{"files", files}, {"counts", counts}};
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  }
  return partial != 0 || tally.failed != 0 || tally.full ? kCliPartial : kCliOk;
}

}  // namespace kv
