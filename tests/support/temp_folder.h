// Scratch folders for the DOS service tests: a fresh folder under the system's temporary folder,
// removed with everything in it (symbolic links removed, never followed) when the test ends; and
// a destination that runs out of space after a few kilobytes.
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kv::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-dos-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  static void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

// A folder where writing stops after about 64 KiB: a 64 KiB tmpfs mounted on it when this process
// may mount, otherwise a file-size limit on the process (SIGXFSZ ignored so the write fails with
// EFBIG instead of killing the test). Everything is undone when the object goes.
class FullDestination {
 public:
  static constexpr rlim_t kLimit = 64 * 1024;

  explicit FullDestination(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) {
      ::getrlimit(RLIMIT_FSIZE, &saved_);
      rlimit lim = saved_;
      lim.rlim_cur = kLimit;
      limited_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
      oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
  }
  ~FullDestination() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    if (!mounted_) std::signal(SIGXFSZ, oldHandler_);
  }
  FullDestination(const FullDestination&) = delete;
  FullDestination& operator=(const FullDestination&) = delete;

  bool active() const { return mounted_ || limited_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit saved_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

}  // namespace kv::test
