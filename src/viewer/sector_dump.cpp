#include "viewer/sector_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kv {

DynString sectorDumpName(uint64_t position, const DynString& dumpName) {
  return DynString(std::to_string(position)) + "." + dumpName;
}

bool dumpSector(uint64_t position, const DynString& dumpName, std::span<const uint8_t> sector) {
  // A name without "/" always lands in the current folder itself.
  if (dumpName.empty() || dumpName.find('/') != 0) return false;
  DynString name = sectorDumpName(position, dumpName);
  // O_EXCL with O_NOFOLLOW never replaces an earlier dump and never writes through a link
  // planted under the name.
  int fd = ::open(name.text(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const uint8_t* data = sector.data();
  size_t left = sector.size();
  bool ok = true;
  // Each write makes progress or fails, so this ends after at most sector.size() steps.
  while (left > 0) {
    ssize_t done = ::write(fd, data, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      ok = false;
      break;
    }
    data += done;
    left -= static_cast<size_t>(done);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(name.text());
  return ok;
}

}  // namespace kv
