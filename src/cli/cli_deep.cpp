#include "cli/cli_deep.h"

#include "cli/volume_tree.h"

namespace kv {

namespace {

class LineReporter : public DeepScanReporter {
 public:
  bool progress(uint64_t done, uint64_t total, uint64_t found) override {
    if (!progressShown()) return true;
    const unsigned percent = total != 0 ? static_cast<unsigned>(done * 100 / total) : 0;
    if (percent == lastPercent_) return true;
    lastPercent_ = percent;
    drawProgressLine("deep scan " + std::to_string(percent) + "%  " + std::to_string(found) +
                     " file records");
    return true;
  }

 private:
  unsigned lastPercent_ = 101;
};

}  // namespace

DeepScanResult deepScanVolume(OpenVolume& volume) {
  LineReporter reporter;
  const uint64_t limit = volume.source->sectorLimit();
  DeepScanResult result = runDeepScan(*volume.source,
                                      limit != 0 ? limit : volume.entry.sectorCount,
                                      volume.fs.get(), &reporter);
  clearProgressLine();
  if (result.unreadableSectors != 0)
    cliNote("deep scan: " + std::to_string(result.unreadableSectors) +
            " sector(s) could not be read");
  return result;
}

std::string deepTreePath(const DeepTree& tree) {
  return std::string(kDeepScanFolder) + "/" + tree.name;
}

bool splitDeepPath(DeepScanResult& scan, const std::string& path, DeepPath& out,
                   std::string& error) {
  out = DeepPath{};
  const std::vector<std::string> parts = pathComponents(path);
  if (parts.empty() || parts[0] != kDeepScanFolder) return true;
  out.deep = true;
  if (parts.size() == 1) return true;
  for (DeepTree& t : scan.trees) {
    if (t.name != parts[1]) continue;
    out.tree = &t;
    for (size_t k = 2; k < parts.size(); ++k) out.rest += (k > 2 ? "/" : "") + parts[k];
    return true;
  }
  error = "/" + path + ": the deep scan found no tree " + parts[1];
  return false;
}

TreeItem deepFolderRow(const std::string& path, const std::string& name, uint32_t depth) {
  TreeItem t;
  t.item.attributes = kAttrFolder;
  t.item.ref = 0;
  t.path = path;
  t.name = name;
  t.depth = depth;
  return t;
}

}  // namespace kv
