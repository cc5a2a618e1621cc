// Shared pieces of the imaging tests: host folders as DOS drives, a scripted destination dialog,
// sources that cost nothing to read, and file checksums.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dyn_string.h"
#include "disk/sector_source.h"
#include "imaging/image_screen.h"
#include "platform/dos_host.h"
#include "support/temp_folder.h"

namespace kv::test {

// A source of any length whose every sector reads as zeros.
class ZeroSource final : public SectorSource {
 public:
  uint16_t readOne(uint64_t, std::span<uint8_t> out) override {
    std::fill(out.begin(), out.end(), uint8_t{0});
    return 0;
  }
};

// What the scripted destination dialog answers, and the name it was offered.
inline DynString destinationAnswer;
inline DynString destinationOffered;
inline DynString scriptedDestination(const DynString& name, bool editable) {
  destinationOffered = name;
  EXPECT_TRUE(editable);
  return destinationAnswer;
}

// A folder where writing gigabytes is cheap: under /dev/shm when it is there.
inline std::filesystem::path cheapTempRoot() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

class CheapFolder {
 public:
  CheapFolder() {
    std::string pattern = (cheapTempRoot() / "kv-img-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~CheapFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  CheapFolder(const CheapFolder&) = delete;
  CheapFolder& operator=(const CheapFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// FNV-1a over a file's bytes, read in large blocks.
inline uint64_t fileChecksum(const std::filesystem::path& p,
                             uint64_t hash = 1469598103934665603ull) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      hash ^= static_cast<uint8_t>(block[static_cast<size_t>(i)]);
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// Maps drive C: (and A:) to folders and the destination dialog to the script; undone at the end.
// A signal that arrives while the work runs: blocked and raised, so that it waits as one held
// back by the image does; taken back unhandled, and the mask restored, at the end of the scope.
class PendingSignal {
 public:
  explicit PendingSignal(int sig) {
    sigemptyset(&set_);
    sigaddset(&set_, sig);
    sigprocmask(SIG_BLOCK, &set_, &previous_);
    std::raise(sig);
  }
  ~PendingSignal() {
    const timespec now{};
    sigtimedwait(&set_, nullptr, &now);
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  PendingSignal(const PendingSignal&) = delete;
  PendingSignal& operator=(const PendingSignal&) = delete;

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

class DosDrivesScope {
 public:
  explicit DosDrivesScope(const std::filesystem::path& c) {
    clearDosDrives();
    saved_ = chooseImageDestination;
    setDosDrive('C', c.string());
    setDosDrive('A', c.string());
    chooseImageDestination = scriptedDestination;
    destinationAnswer = DynString();
    destinationOffered = DynString();
  }
  ~DosDrivesScope() {
    clearDosDrives();
    chooseImageDestination = saved_;
  }
  DosDrivesScope(const DosDrivesScope&) = delete;
  DosDrivesScope& operator=(const DosDrivesScope&) = delete;

 private:
  DynString (*saved_)(const DynString&, bool) = nullptr;
};

}  // namespace kv::test
