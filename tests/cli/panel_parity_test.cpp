// The script subcommands against the file panel, on every volume of the fixture disks: the real
// binary's `ls -r --deleted --json` lists, folder by folder and in the same order, exactly the
// rows the panel draws (its row formatter, its page reads and sort, the folders it can enter),
// and `recover` writes exactly what the panel's Ctrl+C / Ctrl+U write, driven item by item
// through the real panel, its destination dialog and the copy engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/conversions.h"
#include "base/cp437.h"
#include "disk/boot_recognition.h"
#include "disk/partition.h"
#include "disk/physical_drive.h"
#include "disk/sector_source.h"
#include "platform/console.h"
#include "platform/dos_host.h"
#include "platform/keys.h"
#include "platform/services.h"
#include "recovery/file_panel.h"
#include "recovery/folder_listing.h"
#include "shell/shell_state.h"
#include "support/image_bios.h"
#include "support/image_source.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

namespace fsys = std::filesystem;
using test::fixturePath;

// One volume of a fixture disk: the image, how it is attached, the DRIVE the subcommands are
// given, and where the panel's reader finds it.
struct VolumeCase {
  const char* image;  // a fixture, or "demo" for the demo disk
  bool floppy;
  uint32_t sectorsPerTrack;
  const char* drive;  // "C:", "@0" for a disk that is one bare volume, or "found:N"
  uint32_t foundAt = 0;  // for found:N, the sector the scan finds the volume at
};

const VolumeCase kVolumes[] = {
    {"mbr_disk.img", false, 2048, "C:"},     {"mbr_disk.img", false, 2048, "D:"},
    {"mbr_disk.img", false, 2048, "E:"},     {"mbr_disk.img", false, 2048, "F:"},
    {"legacy_disk.img", false, 63, "C:"},    {"legacy_disk.img", false, 63, "D:"},
    {"legacy_disk.img", false, 63, "E:"},    {"backup_disk.img", false, 2048, "C:"},
    {"backup_disk.img", false, 2048, "D:"},  {"backup_disk.img", false, 2048, "E:"},
    {"floppy144.img", true, 18, "A:"},       {"fat12.img", false, 2048, "@0"},
    {"fat16.img", false, 2048, "@0"},        {"fat32.img", false, 2048, "@0"},
    {"fat_tree.img", false, 2048, "@0"},     {"ntfs_main.img", false, 2048, "@0"},
    {"ntfs_comp.img", false, 2048, "@0"},    {"ntfs_ext.img", false, 2048, "@0"},
    {"ntfs_frag.img", false, 2048, "@0"},    {"exfat_main.img", false, 2048, "@0"},
    {"fat_names12.img", false, 2048, "@0"},  {"fat_names16.img", false, 2048, "@0"},
    {"fat_names32.img", false, 2048, "@0"},  {"ntfs_names.img", false, 2048, "@0"},
    {"gpt_disk.img", false, 2048, "C:"},     {"gpt_disk.img", false, 2048, "D:"},
    {"gpt_disk.img", false, 2048, "E:"},     {"ntfs_4k.img", false, 2048, "@0"},
    {"demo", false, 2048, "C:"},             {"demo", false, 2048, "D:"},
    {"demo", false, 2048, "E:"},             {"demo", false, 2048, "F:"},
    {"demo", false, 2048, "found:5", 301056},
};

// The demo disk, unpacked once for all cases.
std::string imagePath(const VolumeCase& c) {
  if (std::string(c.image) != "demo") return fixturePath(c.image);
  static test::TempFolder folder;
  static const std::string path = [] {
    std::string p = (folder / "demo.img").string();
    std::string command = std::string("xz -dc '") + KV_SOURCE_DIR + "/demo/demo.img.xz' >'" + p + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return p;
  }();
  return path;
}

std::string caseName(const VolumeCase& c) { return std::string(c.image) + " " + c.drive; }

std::string diskOption(const VolumeCase& c) {
  return std::string(c.floppy ? "--floppy " : "--hdd ") + "'" + imagePath(c) + "'";
}

// Runs the real binary; returns its exit status, standard output in `out`.
int runProgram(const std::string& args, std::string& out) {
  test::TempFolder scratch;
  const std::string file = (scratch / "stdout").string();
  std::string command = std::string("'") + KV_PROGRAM + "' " + args + " >'" + file + "' 2>/dev/null";
  int status = std::system(command.c_str());
  out = test::TempFolder::readFile(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The panel's reader for a volume case, over the same image served as a BIOS disk.
struct PanelVolume {
  explicit PanelVolume(const VolumeCase& c) {
    test::ImageDiskOptions options;
    options.sectorsPerTrack = c.sectorsPerTrack;
    bios.attachFile(c.floppy ? 0x00 : 0x80, imagePath(c), options);
    bios.install();
    detectPhysicalDrives();
    buildLogicalDriveTable();
    openUnicodeTable(KV_BINARY_DIR "/Unicode.dat");
    const std::string drive = c.drive;
    FsKind kind = FsKind::none;
    uint64_t length = 0;
    if (c.floppy) {
      source = std::make_unique<LogicalDriveSource>(0);
      kind = FsKind::fat12;
    } else if (drive[0] == '@' || drive[0] == 'f') {
      source = std::make_unique<FoundPartitionSource>(kFirstHardDiskIndex, c.foundAt);
      source->readSector(0);
      const RecognisedVolume v = recogniseVolume(sectorBuffer, 1);
      kind = v.kind;
      length = v.sectorCount;
    } else {
      const uint8_t slot = static_cast<uint8_t>(drive[0] - 'A');
      source = std::make_unique<LogicalDriveSource>(slot);
      kind = logicalDrives[slot].fileSystemKind();
      length = logicalDrives[slot].sectorCount;
    }
    fs = makeFileSystem(kind, source.get(), length);
  }
  ~PanelVolume() { closeUnicodeTable(); }
  test::ImageBiosDisk bios;
  std::unique_ptr<SectorSource> source;
  std::unique_ptr<FileSystem> fs;
};

// A panel row as drawn: the deleted mark, the 8.3 name and size columns of the DOS mode and the
// name column of the long-name mode.
struct PanelRow {
  std::string folder;  // the path of the folder it is listed in, "" for the root
  bool deleted = false;
  bool isFolder = false;
  std::string dosName;  // "NAME.EXT" (code page 437), as the row shows it
  std::string size;     // the size column, trimmed
  std::string longName;
};

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// Every row of folder `ref` and, depth first after its row, of every folder the panel enters
// from it with Enter (not "." and ".."): every page, as Ctrl+PgDn reads them.
void panelRows(FileSystem& fs, uint32_t ref, bool deleted, const std::string& path,
               std::vector<PanelRow>& rows, int depth = 0) {
  ASSERT_LT(depth, 64) << "the fixtures hold no deeper trees";
  std::vector<std::pair<PanelRow, std::pair<uint32_t, bool>>> page;
  for (uint16_t p = 0;; ++p) {
    uint8_t status = deleted ? fs.readDeletedFolder(ref, p) : fs.readFolder(ref, p);
    FolderListing& l = fs.folderListing();
    sortListing(l);
    for (uint16_t i = 0; i < l.count; ++i) {
      if (l.items[i].dotEntry()) continue;
      const std::string dos = formatItemRow(l, i, true).str();
      const std::string lng = formatItemRow(l, i, false).str();
      PanelRow r;
      r.folder = path;
      r.deleted = static_cast<uint8_t>(dos[2]) == 0xB2;
      r.isFolder = l.itemIsFolder(i) != 0;
      std::string ext = trim(dos.substr(12, 3));
      r.dosName = trim(dos.substr(3, 8)) + (ext.empty() ? "" : "." + ext);
      r.size = trim(dos.substr(16, 10));
      r.longName = trim(lng.substr(3, 36));
      page.push_back({r, {l.itemRef(i), l.itemIsDeleted(i) != 0}});
    }
    if (status != kFolderPageFull) break;
  }
  for (auto& [row, child] : page) {
    rows.push_back(row);
    if (!row.isFolder) continue;
    if (fs.isFolderIntact(child.first) == 0) continue;  // the panel says it is damaged
    std::string name = row.longName.empty() ? row.dosName : row.longName;
    panelRows(fs, child.first, child.second, path + "/" + name, rows, depth + 1);
  }
}

// A UTF-8 name as the panel's code-page column draws it: one cell per UTF-16 unit, so that a
// character beyond the BMP (a surrogate pair) shows as "??".
std::string panelText(const std::string& utf8) {
  std::string out;
  for (size_t k = 0; k < utf8.size();) {
    const uint8_t lead = static_cast<uint8_t>(utf8[k]);
    const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    out += n == 4 ? std::string("??") : utf8ToCp437(utf8.substr(k, n));
    k += n;
  }
  return out;
}

TEST(PanelParity, LsListsWhatThePanelLists) {
  for (const VolumeCase& c : kVolumes) {
    SCOPED_TRACE(caseName(c));
    std::string out;
    ASSERT_EQ(runProgram("ls " + diskOption(c) + " " + c.drive + " -r --deleted --json", out), 0);
    nlohmann::json items = nlohmann::json::parse(out);
    PanelVolume v(c);
    ASSERT_TRUE(v.fs && v.fs->isValid());
    std::vector<PanelRow> rows;
    panelRows(*v.fs, 0, false, "", rows);
    ASSERT_EQ(items.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      const PanelRow& r = rows[k];
      const nlohmann::json& j = items[k];
      SCOPED_TRACE(j.dump());
      EXPECT_EQ(j["deleted"].get<bool>(), r.deleted);
      EXPECT_EQ(j["type"].get<std::string>(), r.isFolder ? "dir" : "file");
      if (!r.isFolder) {
        EXPECT_EQ(std::to_string(j["size"].get<uint64_t>()), r.size);
      }
      // A deleted entry's first byte (E5h) is shown restored by the subcommands.
      std::string dos = r.dosName;
      std::string shortName = utf8ToCp437(j["short_name"].get<std::string>());
      if (!dos.empty() && static_cast<uint8_t>(dos[0]) == 0xE5 && !shortName.empty()) {
        dos.erase(0, 1);
        shortName.erase(0, 1);
      }
      if (!shortName.empty()) {  // the folder of lost items has none
        EXPECT_EQ(shortName, dos);
      }
      // The long-name column holds the first 36 characters of the name.
      std::string name = trim(panelText(j["name"].get<std::string>()).substr(0, 36));
      std::string column = r.longName;
      if (!column.empty() && static_cast<uint8_t>(column[0]) == 0xE5 && !name.empty()) {
        column.erase(0, 1);
        name.erase(0, 1);
      }
      // The folder of lost items and its lost parents are labels on screen ("!!! UNASSIGNED !!!",
      // "ParentID = 0x00000044"); ls names them as the copy writes them.
      const std::string path = j["path"].get<std::string>();
      const std::string lost = std::string(kUnassignedName) + "/";
      if (path == kUnassignedName)
        EXPECT_EQ(name, kUnassignedName);
      else if (path.rfind(lost, 0) == 0 && path.find('/', lost.size()) == std::string::npos)
        EXPECT_EQ(name, shortName);
      else
        EXPECT_EQ(name, column);
    }
  }
}

// A console for the panel: the keys given, then Esc for every further read (which closes each
// message, dialog and finally the panel); no key is ever waiting for a poll.
class KeysThenEsc final : public ConsoleService {
 public:
  explicit KeysThenEsc(std::deque<uint16_t> keys) : keys_(std::move(keys)) { setConsole(this); }
  ~KeysThenEsc() override { setConsole(nullptr); }
  uint16_t readKey() override {
    if (keys_.empty()) return keyEsc;
    uint16_t k = keys_.front();
    keys_.pop_front();
    return k;
  }
  bool keyPressed() override { return false; }

 private:
  std::deque<uint16_t> keys_;
};

// Every file and folder below `root`: relative path -> content (folders: "<dir>"), with the
// modification time of each file directly in `root` (a single copy gives the file its item's
// time; the files of a folder copy get the time they are written).
// With `folderTimes`, each folder's modification time too.
std::map<std::string, std::string> treeOf(const fsys::path& root, bool folderTimes = false) {
  std::map<std::string, std::string> out;
  if (!fsys::exists(root)) return out;
  for (const auto& e : fsys::recursive_directory_iterator(root)) {
    std::string rel = fsys::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel] = "<dir>@";
      // A folder that has no time of its own (a lost parent) gets the time it is made.
      const auto age = fsys::file_time_type::clock::now() - fsys::last_write_time(e.path());
      if (folderTimes && age > std::chrono::minutes(10))
        out[rel] += std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                       fsys::last_write_time(e.path()).time_since_epoch())
                                       .count());
    } else {
      auto t = fsys::last_write_time(e.path()).time_since_epoch();
      const bool single = e.path().parent_path() == root;
      out[rel] = test::TempFolder::readFile(e.path()) + "@" +
                 (single ? std::to_string(
                               std::chrono::duration_cast<std::chrono::seconds>(t).count())
                         : "");
    }
  }
  return out;
}

// Copies item `index` of the panel's folder (the root, or the folder entered with Enter on root
// item `into`) with Ctrl+C or Ctrl+U and Enter in the destination dialog, into `folder` as D:.
void panelCopy(PanelVolume& v, const fsys::path& folder, int into, uint16_t index, bool deleted) {
  clearDosDrives();
  setDosDrive('D', folder.string());
  std::deque<uint16_t> keys;
  if (into >= 0) {
    for (int k = 0; k < into; ++k) keys.push_back(keyDown);
    keys.push_back(keyEnter);
  }
  for (uint16_t k = 0; k < index; ++k) keys.push_back(keyDown);
  keys.push_back(deleted ? keyCtrlU : keyCtrlC);
  keys.push_back(keyEnter);
  // [A]ll to a damaged file's question, as recover goes on past every damaged file (or the key
  // that closes the result).
  keys.push_back('a');
  KeysThenEsc console(std::move(keys));
  runFilePanel(*v.fs, 'C', 0, DynString(), 1u << 3);
  clearDosDrives();
}

// `recover` against a Ctrl+C (live items) or Ctrl+U (deleted ones) of every root item; with
// `deletedOnly`, `recover --deleted-only` against a Ctrl+U of every folder and deleted file. The
// folders' times are compared too.
void checkRecoverParity(bool deletedOnly) {
  for (const VolumeCase& c : kVolumes) {
    SCOPED_TRACE(caseName(c));
    test::TempFolder cli, panel, lost;
    std::string out;
    // 1 when the volume holds damaged files (the demo disk's overwritten one).
    ASSERT_LE(runProgram("recover " + diskOption(c) + " " + c.drive + " --to '" +
                             (cli / "out").string() + "'" + (deletedOnly ? " --deleted-only" : ""),
                         out),
              1);
    PanelVolume v(c);
    ASSERT_TRUE(v.fs && v.fs->isValid());
    v.fs->readFolder(0, 0);
    sortListing(v.fs->folderListing());
    const FolderListing root = v.fs->folderListing();
    int unassigned = -1;
    for (uint16_t i = 0; i < root.count; ++i) {
      if (root.items[i].dotEntry()) continue;
      if (root.items[i].unassigned()) {
        unassigned = i;
        continue;
      }
      if (deletedOnly && root.itemIsDeleted(i) == 0 && root.itemIsFolder(i) == 0) continue;
      panelCopy(v, panel.path(), -1, i, deletedOnly || root.itemIsDeleted(i) != 0);
    }
    std::map<std::string, std::string> expected = treeOf(panel.path(), true);
    std::map<std::string, std::string> got = treeOf(cli / "out", true);
    if (fsys::exists(cli / "out" / "!UNASSIGNED!")) {
      got.erase("!UNASSIGNED!");  // made by the command, as the panel test makes it below
      for (const auto& [rel, content] : treeOf(cli / "out" / "!UNASSIGNED!", true))
        got["!UNASSIGNED!/" + rel] = content;
      got["!UNASSIGNED!"] = "<dir>@";
    }
    if (unassigned >= 0) {
      // The panel copies the lost items from inside their folder, one by one.
      v.fs->readDeletedFolder(root.items[unassigned].ref, 0);
      sortListing(v.fs->folderListing());
      const FolderListing inside = v.fs->folderListing();
      for (uint16_t i = 0; i < inside.count; ++i) {
        if (inside.items[i].dotEntry()) continue;
        panelCopy(v, lost.path(), unassigned, i, inside.itemIsDeleted(i) != 0);
        expected["!UNASSIGNED!"] = "<dir>@";  // made when it holds something
      }
      for (const auto& [rel, content] : treeOf(lost.path(), true))
        expected["!UNASSIGNED!/" + rel] = content;
    }
    if (!deletedOnly) {
      EXPECT_FALSE(expected.empty());
    }
    for (const auto& [rel, content] : expected) {
      auto it = got.find(rel);
      if (it == got.end())
        ADD_FAILURE() << "the panel wrote " << rel << ", recover did not";
      else if (it->second != content)
        ADD_FAILURE() << rel << " differs: " << content.substr(content.rfind('@')) << " vs "
                      << it->second.substr(it->second.rfind('@'));
    }
    for (const auto& [rel, content] : got)
      if (!expected.count(rel)) ADD_FAILURE() << "recover wrote " << rel << ", the panel did not";
  }
}

TEST(PanelParity, RecoverWritesWhatThePanelWrites) { checkRecoverParity(false); }

TEST(PanelParity, RecoverDeletedOnlyWritesWhatThePanelsCtrlUWrites) { checkRecoverParity(true); }

}  // namespace
}  // namespace kv
