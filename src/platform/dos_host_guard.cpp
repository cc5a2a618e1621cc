#include "platform/dos_host_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_host_paths.h"

namespace kv {

namespace {

using namespace dos_paths;

// One entry per registration: the same image given twice stays protected until both close.
std::vector<std::pair<dev_t, ino_t>> examined;

// The file being written, as the signal handler reads it: the folder's descriptor, the host
// name in it and the file's own descriptor (open until the file is closed, which forgets it
// first), whose identity the name must still lead to. `named` is set last and cleared first, so
// the handler never sees a half-written entry.
constexpr size_t kNameBytes = 1024;  // a host name in UTF-8 (NAME_MAX bytes) fits easily
struct BeingWritten {
  int folderFd = -1;
  char name[kNameBytes] = {};
  int fileFd = -1;
};
BeingWritten beingWritten;
std::atomic<bool> named{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// The copy of the folder's descriptor the entry uses. It outlives the entry: a tree copy names
// file after file in the same folder, and the copy is reused for the next one when the caller
// knows that folder's identity and it is this one (an open descriptor holds its inode, so the
// same device and inode are the same folder). A copy made for a folder of unknown identity is
// never reused.
struct HeldFolder {
  int fd = -1;
  bool identified = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
HeldFolder held;

void releaseHeld() {
  if (held.fd >= 0) ::close(held.fd);
  held = HeldFolder{};
}

// A descriptor of folderFd's folder that stays open while the entry is named; -1 on failure.
int holdFolder(int folderFd, const KnownFolder* identity) {
  if (identity != nullptr && held.fd >= 0 && held.identified && held.dev == identity->dev &&
      held.ino == identity->ino)
    return held.fd;
  int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  releaseHeld();
  held.fd = copy;
  if (identity != nullptr) {
    held.identified = true;
    held.dev = identity->dev;
    held.ino = identity->ino;
  }
  return copy;
}

// Records `name` in folderFd as the file open as fileFd; the name fits kNameBytes.
bool nameBeingWritten(int folderFd, const KnownFolder* identity, std::string_view name,
                      int fileFd) {
  int kept = holdFolder(folderFd, identity);
  if (kept < 0) return false;
  beingWritten.folderFd = kept;
  std::memcpy(beingWritten.name, name.data(), name.size());
  beingWritten.name[name.size()] = '\0';
  beingWritten.fileFd = fileFd;
  named.store(true);
  return true;
}

}  // namespace

void protectExaminedFile(dev_t dev, ino_t ino) { examined.emplace_back(dev, ino); }

void releaseExaminedFile(dev_t dev, ino_t ino) {
  auto it = std::find(examined.begin(), examined.end(), std::make_pair(dev, ino));
  if (it != examined.end()) examined.erase(it);
}

bool isExaminedFile(dev_t dev, ino_t ino) {
  return std::find(examined.begin(), examined.end(), std::make_pair(dev, ino)) != examined.end();
}

bool isExaminedHostPath(const char* path) {
  struct stat st{};
  return !examined.empty() && ::lstat(path, &st) == 0 && isExaminedFile(st.st_dev, st.st_ino);
}

namespace int21 {

bool isExaminedDisk(std::string_view path) {
  if (examined.empty()) return false;
  ResolvedPath rp;
  if (resolvePath(path, rp) != 0 || rp.last.empty()) return false;
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  struct stat st{};
  return exists && ::fstatat(rp.folder(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         isExaminedFile(st.st_dev, st.st_ino);
}

}  // namespace int21

bool setFileBeingWritten(uint16_t handle, std::string_view path) {
  clearFileBeingWritten();
  int fd = dosHandleFd(handle);
  ResolvedPath rp;
  if (fd < 0 || resolvePath(path, rp) != 0 || rp.last.empty()) return false;
  bool exists = false;
  std::string host = lookupName(rp.folder(), rp.last, exists, rp.identity());
  struct stat byName{}, byHandle{};
  if (!exists || host.size() >= kNameBytes ||
      ::fstatat(rp.folder(), host.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(fd, &byHandle) != 0 || byName.st_dev != byHandle.st_dev ||
      byName.st_ino != byHandle.st_ino)
    return false;
  return nameBeingWritten(rp.folder(), rp.identity(), host, fd);
}

bool nameNewFileBeingWritten(int folderFd, const KnownFolder* folder, std::string_view name,
                             int fd) {
  clearFileBeingWritten();
  if (name.empty() || name.size() >= kNameBytes || fd < 0) return false;
  return nameBeingWritten(folderFd, folder, name, fd);
}

void clearFileBeingWritten() {
  if (!named.exchange(false)) return;
  beingWritten = BeingWritten{};
}

void forgetFileBeingWrittenOn(int fd) {
  if (named.load() && beingWritten.fileFd == fd) clearFileBeingWritten();
}

void releaseFileBeingWrittenFolder() {
  clearFileBeingWritten();
  releaseHeld();
}

void removeIfStillOpen(int folderFd, const char* name, int fileFd) {
  struct stat byName{}, byHandle{};
  if (::fstatat(folderFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::fstat(fileFd, &byHandle) == 0 && byName.st_dev == byHandle.st_dev &&
      byName.st_ino == byHandle.st_ino)
    ::unlinkat(folderFd, name, 0);
}

namespace {

// The files that writer threads are filling, one slot per thread: the same fields as the main
// thread's entry, each published by its `named` flag.
struct WriterSlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> named{false};
  int folderFd = -1;
  char name[kNameBytes] = {};
  int fileFd = -1;
};
std::array<WriterSlot, kMaxWriterSlots> writerSlots;
std::atomic<bool> ending{false};
// Writer threads between the creation of a file and its naming in their slot.
std::atomic<int> opening{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

}  // namespace

int claimWriterSlot() {
  for (size_t i = 0; i < kMaxWriterSlots; ++i) {
    bool free = false;
    if (writerSlots[i].claimed.compare_exchange_strong(free, true)) return static_cast<int>(i);
  }
  return -1;
}

void releaseWriterSlot(int slot) {
  if (slot < 0 || slot >= static_cast<int>(kMaxWriterSlots)) return;
  writerSlots[static_cast<size_t>(slot)].named.store(false);
  writerSlots[static_cast<size_t>(slot)].claimed.store(false);
}

bool nameWriterFile(int slot, int folderFd, std::string_view name, int fd) {
  if (slot < 0 || slot >= static_cast<int>(kMaxWriterSlots) || name.empty() ||
      name.size() >= kNameBytes || fd < 0)
    return false;
  WriterSlot& s = writerSlots[static_cast<size_t>(slot)];
  s.named.store(false);
  s.folderFd = folderFd;
  std::memcpy(s.name, name.data(), name.size());
  s.name[name.size()] = '\0';
  s.fileFd = fd;
  s.named.store(true);
  return true;
}

void forgetWriterFile(int slot) {
  if (slot >= 0 && slot < static_cast<int>(kMaxWriterSlots))
    writerSlots[static_cast<size_t>(slot)].named.store(false);
}

bool beginWriterOpen() {
  opening.fetch_add(1);
  if (!ending.load()) return true;
  opening.fetch_sub(1);
  return false;
}

void endWriterOpen() { opening.fetch_sub(1); }

void endFileWriting() {
  // From now on no writer creates a file (beginWriterOpen refuses); one that has created a file
  // and not named it yet is waited for, so that every file made is in a slot when they are read.
  // The wait is bounded (a second) in case a host call never returns.
  ending.store(true);
  for (int i = 0; i < 1000 && opening.load() > 0; ++i) {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);  // async-signal-safe
  }
  removeFileBeingWritten();
}

namespace {

void (*volatile stepOnSignal)() = nullptr;

extern "C" void onEndingSignal(int sig) {
  endFileWriting();
  if (void (*step)() = stepOnSignal) step();
  std::raise(sig);  // installed with SA_RESETHAND: the default action now ends the process
}

}  // namespace

void installEndFileWritingHandlers(std::span<const int> signals, void (*alsoOnSignal)()) {
  stepOnSignal = alsoOnSignal;
  for (int sig : signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onEndingSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
  }
}

void removeFileBeingWritten() {
  // fstat, fstatat and unlinkat are async-signal-safe; nothing here allocates or locks.
  if (named.exchange(false))
    removeIfStillOpen(beingWritten.folderFd, beingWritten.name, beingWritten.fileFd);
  for (WriterSlot& s : writerSlots)
    if (s.named.exchange(false)) removeIfStillOpen(s.folderFd, s.name, s.fileFd);
}

}  // namespace kv
