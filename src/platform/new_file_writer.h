// Makes and fills new files on threads of its own, so that a tree copy of many small files does
// not wait for the host to create each one: the caller gathers a file's bytes, hands them over
// and goes on reading the next file while a writer thread makes this one (openat with
// O_CREAT | O_EXCL under a temporary name, the writes, the time, the rename into place, close).
// Files of different folders are made side by side; the host creates the files of one folder one
// at a time.
//
// Every file is new: a name that exists is never opened, truncated, replaced or followed (it
// comes back as `exists`, with its bytes, for the caller to decide). A file takes its name only
// once whole (platform/part_files.h); one the host could not take whole is removed. Until a file is closed it is named in a writer slot (dos_host_guard.h), so a fatal
// signal removes it as it removes the main thread's file; writer threads block every signal.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos_host.h"
#include "platform/dos_host_guard.h"

namespace kv {

// One file to make.
struct NewFile {
  NewFileTarget target;
  std::vector<uint8_t> data;  // the whole file
  // Ranges of data left as holes (offset, length; ascending, inside data): not written, so they
  // take no room where the host allows. A file ending in one is given its size.
  std::vector<std::pair<uint64_t, uint64_t>> holes;
  bool hasTime = false;
  timespec modified{};  // the modification time given to the file when hasTime
  std::string path;     // the caller's name for the file, handed back when it is not written
  uint32_t flags = 0;   // the caller's, handed back with it
  bool counts = true;   // counted in collect's `written` when made whole
};

enum class NewFileResult : uint8_t {
  written,
  exists,  // the name exists: nothing was touched
  full,    // the destination could not take the file (ENOSPC, EDQUOT, EFBIG): removed
  failed,  // any other failure to make or fill it: removed when it was made
};

// A file that was not written, with everything it was given back.
struct NewFileOutcome {
  NewFileResult result = NewFileResult::written;
  NewFile file;
};

// The most threads the process's writer runs: beyond it, more threads only contend for the
// folders' locks. A writer made with more threads (tests) still keeps within kMaxWriterSlots.
inline constexpr unsigned kMaxWriterThreads = 8;
static_assert(kMaxWriterThreads <= kMaxWriterSlots);

class NewFileWriter {
 public:
  // The writer of the process, its threads started on first use (a thread for each processor
  // beyond the first, at least one, at most kMaxWriterThreads).
  static NewFileWriter& shared();
  explicit NewFileWriter(unsigned threads);
  ~NewFileWriter();  // makes every file handed over, then ends its threads
  NewFileWriter(const NewFileWriter&) = delete;
  NewFileWriter& operator=(const NewFileWriter&) = delete;

  // Hands a file over. Waits while too much is waiting (kMaxWaitingFiles files or
  // kMaxWaitingBytes bytes), so memory stays bounded whatever the tree. Files reach the threads
  // a batch at a time (128 files or 4 MiB); the last ones of a command when it collects with
  // wait. One thread hands files over and collects them.
  void submit(NewFile file);
  // What was finished since the last call: `written` counts the files made whole, `others`
  // receives the rest in the order they were handed over. With wait, returns once every file
  // handed over is finished.
  void collect(uint32_t& written, std::vector<NewFileOutcome>& others, bool wait);
  // Files handed over and not yet collected.
  size_t pending() const;
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  // Small enough that the wait at the end of a command (Esc included) stays short on a slow
  // destination: 16 MiB is under two seconds at 10 MB/s.
  static constexpr size_t kMaxWaitingFiles = 1024;
  static constexpr size_t kMaxWaitingBytes = 16u << 20;

 private:
  struct State;
  void run(size_t index, int slot);
  static size_t pickable(const State& s);
  static bool lowEnough(const State& s);
  void handOverStaged();
  std::vector<NewFile> staged_;  // handed over, not yet given to the threads
  size_t stagedBytes_ = 0;
  std::unique_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace kv
