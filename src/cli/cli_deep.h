// The deep scan for ls --deep and recover --deep: the scan of the open volume with a progress
// line on standard error, and paths that lead into its trees ("!FOUND BY DEEP SCAN!/MFT_32/...").
#pragma once

#include <string>

#include "cli/cli_session.h"
#include "cli/volume_tree.h"
#include "recovery/deep_scan.h"

namespace kv {

// Runs the deep scan over the volume's source, the live reader leaving out what it shows.
DeepScanResult deepScanVolume(OpenVolume& volume);

// "!FOUND BY DEEP SCAN!/MFT_32": the folder of a tree in paths.
std::string deepTreePath(const DeepTree& tree);

// Where a PATH leads with the deep scan's trees beside the root.
struct DeepPath {
  bool deep = false;        // the path begins with the deep scan's folder
  DeepTree* tree = nullptr; // the tree named next, null for the folder itself
  std::string rest;         // the path inside the tree ("" for its root)
};
// False with `error` set when the path names the deep scan's folder and then no tree of it.
bool splitDeepPath(DeepScanResult& scan, const std::string& path, DeepPath& out,
                   std::string& error);

// A folder row of the deep scan's own (its folder, a tree's folder) for ls.
TreeItem deepFolderRow(const std::string& path, const std::string& name, uint32_t depth);

}  // namespace kv
