// The boot panel's rows of an ext volume, read from the head of its superblock.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "fs/ext_file_system.h"

namespace kv {

namespace {

DynString uuidText(const std::array<uint8_t, 16>& u) {
  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14],
                u[15]);
  return DynString(text);
}

DynString timeText(uint32_t t) {
  if (t == 0) return DynString("never");
  const std::time_t when = t;
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return DynString(text);
}

// The state field: bit 0 cleanly unmounted, bit 1 errors found; a journal still to be replayed
// is told by its feature.
DynString stateText(const ExtSuperblock& sb) {
  std::string s = (sb.state & 1) ? "clean" : "not clean";
  if (sb.state & 2) s += ", errors";
  if (sb.featureIncompat & kExtIncompatRecover) s += ", journal to replay";
  return DynString(s);
}

}  // namespace

std::vector<BootRow> extBootRows(const SectorBuffer& head) {
  // The fields the panel shows all lie in the superblock's first 512 bytes.
  std::array<uint8_t, kExtSuperblockSize> bytes{};
  std::copy(head.begin(), head.end(), bytes.begin());
  const ExtSuperblock sb = ExtSuperblock::decode(bytes);
  std::string features;
  for (const ExtFeatureName& f : kExtFeatureNames)
    if (sb.has(f.word, f.bit)) features += (features.empty() ? "" : " ") + std::string(f.name);
  // The panel's value column is narrow: the features are cut where it ends.
  return {
      {"File system:", DynString(sb.kindName())},
      {"Volume name:", DynString(sb.volumeName)},
      {"UUID:", uuidText(sb.uuid)},
      {"Block size:", bootDecimal(sb.blockSize())},
      {"Blocks:", bootDecimal(sb.blocksCount)},
      {"Free blocks:", bootDecimal(sb.freeBlocks)},
      {"Inodes:", bootDecimal(sb.inodesCount)},
      {"Inode size:", bootDecimal(sb.inodeSize)},
      {"Groups:", bootDecimal(sb.groupCount())},
      {"Blocks per group:", bootDecimal(sb.blocksPerGroup)},
      {"Features:", DynString(features)},
      {"State:", stateText(sb)},
      {"Last mounted:", timeText(sb.mtime)},
      {"Mounted on:", DynString(sb.lastMounted.empty() ? "-" : sb.lastMounted)},
  };
}

}  // namespace kv
