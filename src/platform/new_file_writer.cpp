#include "platform/new_file_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/dos_host_guard.h"
#include "platform/part_files.h"

namespace kv {

namespace {

// A writer looks this far into the queue for a file of a folder no other writer is in, so that
// the files of several folders are made at once.
constexpr size_t kLookAhead = 64;
// The host creates the files of one folder one at a time (the folder is locked for each): more
// writers than this in one folder only wait for each other.
constexpr std::ptrdiff_t kWritersPerFolder = 2;
constexpr size_t kNone = static_cast<size_t>(-1);
// Sleeping writers are woken once this many files or bytes wait.
constexpr size_t kWakeFiles = 128;
constexpr size_t kWakeBytes = 4u << 20;
// A writer takes up to this many files of one folder at a time.
constexpr size_t kTakenAtOnce = 16;

bool isFull(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }

// The program is ending on a fatal signal: nothing more is made.
[[noreturn]] void park() {
  for (;;) ::pause();
}

// Writes data[from, to) at its offset; 0 or the errno (ENOSPC when the host took nothing).
int writeRange(int fd, const std::vector<uint8_t>& data, uint64_t from, uint64_t to) {
  while (from < to) {
    ssize_t n = ::pwrite(fd, data.data() + from, static_cast<size_t>(to - from),
                         static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    from += static_cast<uint64_t>(n);
  }
  return 0;
}

// Fills the open file: every byte but the holes, then its size when it ends in one, then its time.
int fill(int fd, const NewFile& file) {
  const uint64_t size = file.data.size();
  uint64_t at = 0;
  for (const auto& [offset, length] : file.holes) {
    if (int e = writeRange(fd, file.data, at, std::min(offset, size))) return e;
    at = std::min(offset + length, size);
  }
  if (int e = writeRange(fd, file.data, at, size)) return e;
  if (at == size && !file.holes.empty() && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    return errno;
  if (file.hasTime) {
    const timespec times[2] = {{0, UTIME_OMIT}, file.modified};
    ::futimens(fd, times);  // a time that cannot be set leaves the file whole, as elsewhere
  }
  return 0;
}

// Makes one file: filled under a temporary name, then renamed into place where nothing of its
// name exists; its outcome (the file's data is released when it was written).
NewFileOutcome make(int slot, NewFile& file) {
  NewFileOutcome out;
  if (!file.target.folder) {  // never resolved: nothing to make it in
    out.result = NewFileResult::failed;
    return out;
  }
  const int folderFd = file.target.folder->fd();
  const std::string& name = file.target.name;
  if (!beginWriterOpen()) park();
  std::string part;
  int fd = createPartFile(folderFd, name, part);
  if (fd < 0) {
    const int e = errno;
    endWriterOpen();
    out.result = isFull(e) ? NewFileResult::full : NewFileResult::failed;
    return out;
  }
  // Named before the bracket closes: a fatal signal's handler finds it in the slot. A name that
  // cannot be named (longer than a slot holds) is made unnamed, as the walk's own would be.
  nameWriterFile(slot, folderFd, part, fd);
  endWriterOpen();
  int e = fill(fd, file);
  if (e == 0) {
    e = placePartFile(folderFd, part, name, false);
    if (e == EEXIST) out.result = NewFileResult::exists;
  }
  forgetWriterFile(slot);
  if (e != 0) {
    if (e != EEXIST) out.result = isFull(e) ? NewFileResult::full : NewFileResult::failed;
    removeIfStillOpen(folderFd, part.c_str(), fd);
  }
  ::close(fd);
  return out;
}

struct Job {
  uint64_t number = 0;
  NewFile file;
};

}  // namespace

struct NewFileWriter::State {
  std::mutex lock;
  std::condition_variable work;   // a file waits, or the writer ends
  std::condition_variable room;   // room in the queue
  std::condition_variable done;   // a file was finished
  std::deque<Job> queue;
  size_t queuedBytes = 0;
  std::vector<const NewFileFolder*> busy;  // the folder each thread is making a file in
  uint64_t handedOver = 0;
  // Files numbered below this may be taken: those handed over while the queue filled up (see
  // handOverStaged) wait until the whole batch is in.
  uint64_t released = 0;
  uint64_t finished = 0;
  uint32_t written = 0;
  std::vector<std::pair<uint64_t, NewFileOutcome>> others;
  bool ending = false;
  bool submitterWaiting = false;  // submit waits for room
  std::vector<NewFile> spent;     // files made, for the thread handing over to free
};

bool NewFileWriter::lowEnough(const State& s) {
  return s.queue.size() <= kMaxWaitingFiles / 2 && s.queuedBytes <= kMaxWaitingBytes / 2;
}

NewFileWriter& NewFileWriter::shared() {
  // Never destroyed: its threads wait for work until the process ends, after every command has
  // collected its files.
  static NewFileWriter* writer = [] {
    unsigned cpus = std::thread::hardware_concurrency();
    unsigned threads = cpus > 1 ? cpus - 1 : 1;
    return new NewFileWriter(std::min(threads, kMaxWriterThreads));
  }();
  return *writer;
}

NewFileWriter::NewFileWriter(unsigned threads) : state_(std::make_unique<State>()) {
  threads = std::clamp<unsigned>(threads, 1, kMaxWriterSlots);
  state_->busy.assign(threads, nullptr);
  // Signals sent to the process go to the threads that handle them, not to a writer; the ones
  // a fault raises in the writer itself stay open to their handlers.
  sigset_t all, previous;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  for (unsigned i = 0; i < threads; ++i) {
    int slot = claimWriterSlot();
    if (slot < 0) break;
    threads_.emplace_back([this, slot, i] {
      run(i, slot);
      releaseWriterSlot(slot);
    });
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

NewFileWriter::~NewFileWriter() {
  handOverStaged();
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->ending = true;
    state_->released = state_->handedOver;
  }
  state_->work.notify_all();
  for (std::thread& t : threads_) t.join();
}

// The first released file whose folder has fewer than kWritersPerFolder writers in it (within
// kLookAhead files), or kNone.
size_t NewFileWriter::pickable(const State& s) {
  const size_t look = std::min(s.queue.size(), kLookAhead);
  for (size_t i = 0; i < look && s.queue[i].number < s.released; ++i) {
    const NewFileFolder* folder = s.queue[i].file.target.folder.get();
    if (folder == nullptr || std::count(s.busy.begin(), s.busy.end(), folder) < kWritersPerFolder) return i;
  }
  return kNone;
}

void NewFileWriter::run(size_t index, int slot) {
  State& s = *state_;
  std::vector<Job> jobs;
  std::vector<NewFile> spent;
  std::vector<std::pair<uint64_t, NewFileOutcome>> outcomes;
  std::unique_lock<std::mutex> hold(s.lock);
  for (;;) {
    size_t pick = kNone;
    s.work.wait(hold, [&] {
      pick = pickable(s);
      return pick != kNone || (s.ending && s.queue.empty());
    });
    if (pick == kNone) return;  // ending, and every file is made
    // The picked file and the released files of the same folder right after it, taken under one
    // hold of the lock: a lock taken for every small file was contended by every thread.
    const NewFileFolder* folder = s.queue[pick].file.target.folder.get();
    size_t end = pick + 1;
    while (end < s.queue.size() && end - pick < kTakenAtOnce && s.queue[end].number < s.released &&
           s.queue[end].file.target.folder.get() == folder)
      ++end;
    jobs.clear();
    for (size_t k = pick; k < end; ++k) {
      s.queuedBytes -= s.queue[k].file.data.size();
      jobs.push_back(std::move(s.queue[k]));
    }
    s.queue.erase(s.queue.begin() + static_cast<std::ptrdiff_t>(pick),
                  s.queue.begin() + static_cast<std::ptrdiff_t>(end));
    s.busy[index] = folder;
    // A caller waiting for room is woken once the queue is down to half, not for every file
    // taken: it then hands over half a queue in a row.
    const bool wake = s.submitterWaiting && lowEnough(s);
    if (wake) s.submitterWaiting = false;
    hold.unlock();
    if (wake) s.room.notify_one();

    uint32_t counted = 0;
    outcomes.clear();
    for (Job& job : jobs) {
      NewFileOutcome outcome = make(slot, job.file);
      const bool written = outcome.result == NewFileResult::written;
      counted += written && job.file.counts;
      if (written) {
        // Freed by the thread that allocated it (handOverStaged): a writer freeing every file's
        // buffers contended with that thread for the allocator's lock.
        spent.push_back(std::move(job.file));
      } else {
        outcome.file = std::move(job.file);
        outcomes.emplace_back(job.number, std::move(outcome));
      }
    }
    const size_t taken = jobs.size();
    jobs.clear();

    hold.lock();
    s.busy[index] = nullptr;
    s.written += counted;
    for (NewFile& f : spent) s.spent.push_back(std::move(f));
    spent.clear();
    for (auto& o : outcomes) s.others.push_back(std::move(o));
    s.finished += taken;
    if (s.finished == s.handedOver) s.done.notify_all();
  }
}

void NewFileWriter::submit(NewFile file) {
  // Waking a sleeping thread, or taking the lock the threads contend for, costs the caller more
  // than making a small file: files are handed over a batch at a time (collect hands over the
  // rest), and the threads woken then.
  stagedBytes_ += file.data.size();
  staged_.push_back(std::move(file));
  if (staged_.size() >= kWakeFiles || stagedBytes_ >= kWakeBytes) handOverStaged();
}

void NewFileWriter::handOverStaged() {
  if (staged_.empty()) return;
  State& s = *state_;
  std::vector<NewFile> spent;
  {
    std::unique_lock<std::mutex> hold(s.lock);
    spent.swap(s.spent);
    for (NewFile& file : staged_) {
      const size_t bytes = file.data.size();
      // A file larger than the whole allowance waits for an empty queue, then goes alone.
      auto room = [&] {
        return s.queue.empty() ||
               (s.queue.size() < kMaxWaitingFiles && s.queuedBytes + bytes <= kMaxWaitingBytes);
      };
      if (!room()) {
        if (s.released != s.handedOver) {
          // What waits unreleased would never make room: it goes first.
          s.released = s.handedOver;
          s.work.notify_all();
        }
        // Full: wait until the writers have taken half of what waits.
        s.room.wait(hold, [&] {
          const bool ready = s.queue.empty() || (lowEnough(s) && room());
          s.submitterWaiting = !ready;
          return ready;
        });
      }
      s.queue.push_back(Job{s.handedOver++, std::move(file)});
      s.queuedBytes += bytes;
    }
    s.released = s.handedOver;
  }
  // As many threads as the batch gives work to (each takes up to kTakenAtOnce files of a
  // folder): waking them all had most find nothing left and contend for the lock.
  const size_t wake = std::min(threads_.size(), (staged_.size() + kTakenAtOnce - 1) / kTakenAtOnce);
  staged_.clear();
  stagedBytes_ = 0;
  for (size_t k = 0; k < wake; ++k) s.work.notify_one();
  spent.clear();  // after the threads are woken
}

void NewFileWriter::collect(uint32_t& written, std::vector<NewFileOutcome>& others, bool wait) {
  State& s = *state_;
  std::vector<std::pair<uint64_t, NewFileOutcome>> taken;
  std::vector<NewFile> spent;
  if (wait) {
    handOverStaged();
    s.work.notify_all();  // every thread, for whatever is left
  }
  {
    std::unique_lock<std::mutex> hold(s.lock);
    if (wait) s.done.wait(hold, [&s] { return s.finished == s.handedOver; });
    written = s.written;
    s.written = 0;
    taken.swap(s.others);
    spent.swap(s.spent);
  }
  std::sort(taken.begin(), taken.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [number, outcome] : taken) others.push_back(std::move(outcome));
}

size_t NewFileWriter::pending() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return staged_.size() + static_cast<size_t>(state_->handedOver - state_->finished);
}

}  // namespace kv
