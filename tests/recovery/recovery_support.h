// Helpers for the browse-and-recover tests: keys handed over one at a time as the system waits
// (so that the Esc polls of long work never swallow an answer meant for a later question), the
// screens seen at each wait, a host folder standing for DOS drive D:, and a small in-memory
// reader whose walk and files a test scripts.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "fs/file_system.h"
#include "platform/dos_host.h"
#include "platform/fake_console.h"
#include "platform/keys.h"
#include "recovery/copy_engine.h"
#include "recovery/destination.h"
#include "support/crc32.h"
#include "support/temp_folder.h"

namespace kv::test {

// The 25 rows of the page, each followed by "\n".
inline std::string pageText() {
  std::string all;
  for (int r = 0; r < kScreenRows; ++r) all += rowText(r) + "\n";
  return all;
}

// A copy reporter that draws nothing and lets every copy go on: replace, go on after an error,
// go on past a damaged file. Tests derive from it and override what they record or answer.
class StubCopyReporter : public CopyReporter {
 public:
  void beginScan() override {}
  void endScan() override {}
  void beginFolder(const DynString&) override {}
  void endFolder() override {}
  void beginFile(const DynString&, bool) override {}
  void progress(uint64_t, uint64_t) override {}
  void endFile() override {}
  bool escapePressed() override { return false; }
  bool askReplaceFile(const DynString&) override { return true; }
  FolderReplace askReplaceFolder(const DynString&) override { return FolderReplace::replaceFiles; }
  bool askContinueAfterError(const DynString&) override { return true; }
  DamagedChoice askDamagedFile(const DynString&) override { return DamagedChoice::continueWalk; }
  void tellError(const DynString&) override {}
  void tell(const DynString&) override {}
  void unreadSectors(const CopyCommand&, const DynString&, uint64_t) override {}
  void folderTooDeep(const DynString&) override {}
  void aboutPath(const DynString&) override {}
  void result(const CopyCommand&) override {}
};

// A fake console that releases the next scripted key only when the system waits for one.
class ScriptedKeys {
 public:
  ScriptedKeys() {
    console_.onRead = [this] {
      screens.push_back(pageText());
      if (unicodeCells()) {
        std::string all;
        for (int r = 0; r < kScreenRows; ++r) all += rowUtf8(r) + "\n";
        utf8Screens.push_back(all);
      }
      if (console_.pending() == 0 && !keys_.empty()) {
        if (keys_.front() == keyText && !chars_.empty()) {
          console_.pushUtf8(utf8Of(std::u32string(1, chars_.front())));
          chars_.pop_front();
        } else {
          console_.push(keys_.front());
        }
        keys_.pop_front();
      }
    };
  }
  void add(std::initializer_list<uint16_t> keys) { keys_.insert(keys_.end(), keys); }
  void add(uint16_t key, int times) {
    for (int i = 0; i < times; ++i) keys_.push_back(key);
  }
  void addText(const std::string& text) {
    for (char c : text) keys_.push_back(static_cast<uint8_t>(c));
  }
  // Queues UTF-8 text as a Unicode terminal types it (code page characters as their keys, the
  // others as keyText).
  void addUtf8(const std::string& text) {
    for (char32_t c : scalarsOf(text)) {
      const int b = c < 0x80 ? static_cast<int>(c) : cp437FromUnicode(c);
      keys_.push_back(b >= 0 ? static_cast<uint16_t>(b) : keyText);
      if (b < 0) chars_.push_back(c);
    }
  }
  // Puts a key in the keyboard buffer at once, where a poll sees it.
  void typeAhead(uint16_t key) { console_.push(key); }
  size_t left() const { return keys_.size() + console_.pending(); }
  // True when some wait showed text anywhere on the page.
  bool sawText(const std::string& text) const {
    for (const std::string& s : screens)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  int countScreensWith(const std::string& text) const {
    int n = 0;
    for (const std::string& s : screens) n += s.find(text) != std::string::npos;
    return n;
  }

  std::vector<std::string> screens;
  // The same pages as UTF-8 while the screen is a Unicode one.
  std::vector<std::string> utf8Screens;

 private:
  ScopedFakeConsole console_;
  std::deque<uint16_t> keys_;
  std::deque<char32_t> chars_;  // the character of each keyText in keys_
};

// DOS drive D: over a fresh host folder (the only mapped letter, so also the default drive).
class HostDriveD {
 public:
  static constexpr uint32_t kMask = 1u << 3;
  HostDriveD() {
    resetDestinationMemory();  // the dialog opens where the last test left it otherwise
    clearDosDrives();
    setDosDrive('D', folder.path().string());
  }
  ~HostDriveD() { clearDosDrives(); }
  std::filesystem::path operator/(const std::string& rel) const { return folder / rel; }
  // Every regular file below the folder, as relative path -> content.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path()))
      if (e.is_regular_file())
        out[std::filesystem::relative(e.path(), folder.path()).string()] =
            TempFolder::readFile(e.path());
    return out;
  }
  TempFolder folder;
};

// One report of a scripted walk.
struct WalkEntry {
  uint16_t isFolder;
  uint32_t ref;
  uint64_t size;
  uint16_t deleted;
  uint16_t compressed;
  std::string name;
};
inline WalkEntry fileEntry(uint32_t ref, uint64_t size, std::string name, uint16_t deleted = 0) {
  return {0, ref, size, deleted, 0, std::move(name)};
}
inline WalkEntry folderEntry(std::string name) { return {1, 0, 0, 0, 0, std::move(name)}; }
inline WalkEntry endOfFolder() { return {1, 0, 0, 0, 0, ""}; }

// Sectors in memory; sector n is bytes n x 512 to n x 512 + 511.
class MemorySource : public SectorSource {
 public:
  uint16_t readOne(uint64_t n, std::span<uint8_t> out) override {
    ++asked[n];
    std::fill(out.begin(), out.end(), uint8_t{0});
    if (bad.count(n)) return 0x10;
    size_t offset = static_cast<size_t>(n) * 512;
    if (offset >= bytes.size()) return 0x04;
    std::copy_n(bytes.begin() + offset, std::min<size_t>(512, bytes.size() - offset),
                out.begin());
    return 0;
  }
  std::map<uint64_t, int> asked;  // reads of each sector
  // Appends data at the next sector boundary; returns its first sector.
  uint32_t add(const std::string& data) {
    bytes.resize((bytes.size() + 511) / 512 * 512);
    uint32_t first = static_cast<uint32_t>(bytes.size() / 512);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize((bytes.size() + 511) / 512 * 512);
    return first;
  }
  std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0);  // sector 0 unused
  std::set<uint64_t> bad;
};

// A reader whose walk reports `walk` and whose files are runs over `source`.
class ScriptedFileSystem : public FileSystem {
 public:
  ScriptedFileSystem() : FileSystem(nullptr) {
    source = &memory;
    valid = true;
  }
  // A file stored contiguously; returns its ref.
  uint32_t addFile(const std::string& data) {
    uint32_t ref = static_cast<uint32_t>(files.size() + 100);
    uint32_t first = memory.add(data.empty() ? std::string(1, '\0') : data);
    files[ref] = {{first, static_cast<uint32_t>((data.size() + 511) / 512)}};
    return ref;
  }
  uint16_t openFile(uint32_t ref, uint64_t, uint16_t, const ProgressCallback&) override {
    closeFile();
    ++opens;
    if (damaged.count(ref) || !files.count(ref)) return 0;
    runList = std::make_unique<SectorRunList>();
    for (const SectorRun& r : files[ref]) runList->append(r.start, r.count);
    return 1;
  }
  void walkFolderTree(uint32_t, const WalkCallback& callback) override {
    for (const WalkEntry& e : walk)
      if (callback(e.isFolder, e.ref, e.size, e.deleted, e.compressed, DynString(e.name)) == 0)
        return;
  }
  uint32_t sectorsPerCluster() const override { return clusterSectors; }

  MemorySource memory;
  std::map<uint32_t, std::vector<SectorRun>> files;
  std::set<uint32_t> damaged;
  std::vector<WalkEntry> walk;
  uint32_t clusterSectors = 1;
  int opens = 0;
};

}  // namespace kv::test
