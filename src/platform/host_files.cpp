#include "platform/host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kv {

bool readHostFileStart(const char* path, size_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.resize(maxBytes);
  size_t got = 0;
  // Each read makes progress, ends the file or fails, so this ends after at most maxBytes steps.
  while (got < maxBytes) {
    ssize_t n = ::read(fd, out.data() + got, maxBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return true;
}

bool writeNewHostFile(const char* name, std::span<const uint8_t> data) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const uint8_t* p = data.data();
  size_t left = data.size();
  bool ok = true;
  // Each write makes progress or fails, so this ends after at most data.size() steps.
  while (left > 0) {
    ssize_t done = ::write(fd, p, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      ok = false;
      break;
    }
    p += done;
    left -= static_cast<size_t>(done);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(name);
  return ok;
}

}  // namespace kv
