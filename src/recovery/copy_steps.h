// The steps of writing one file that the copy engine's walk and the hand-over to the writer
// threads share: what to do about the destination name, the gathered writes, the placing under
// the final name, times, and how a failure is counted and told. Used by copy_engine.cpp and
// handed_files.cpp only.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "base/dyn_string.h"
#include "recovery/copy_command.h"
#include "recovery/copy_reporter.h"

namespace kv::copy_steps {

// A file's data is gathered in memory and written in blocks of this size (the whole file when it
// is smaller): one host write for nearly every file, instead of one per sector.
inline constexpr size_t kGatherBytes = 1048576;

inline constexpr char kErrorReading[] = "Error reading file.";
inline constexpr char kErrorWriting[] = "Error writing file.";
inline constexpr char kErrorDecompressing[] = "Error decompressing file.";
inline constexpr char kErrorCreatingFolder[] = "Error creating folder.";

// An item's modification time as a host time: the volume's full-precision time when it has
// one, else its DOS date and time. False when neither is valid.
bool hostTimeOf(uint64_t modified, uint16_t date, uint16_t time, timespec& out);
// Gives an open file, or the folder at `path`, the modification time of an item.
void setItemTime(uint16_t handle, const DynString* path, uint64_t modified, uint16_t date,
                 uint16_t time);

// An error while a file is written. In folder mode the user decides whether the command goes on;
// a single file's message may say more (`detail`), a folder copy's summary says it at the end.
uint16_t reportCopyError(const CopyCommand& command, CopyReporter& reporter, const char* message,
                         const DynString& detail = DynString());

// Ends what a reporter began when the scope that began it is left, on every path out.
class ReporterScope {
 public:
  ReporterScope(CopyReporter& reporter, void (CopyReporter::*end)())
      : reporter_(reporter), end_(end) {}
  ~ReporterScope() { (reporter_.*end_)(); }
  ReporterScope(const ReporterScope&) = delete;
  ReporterScope& operator=(const ReporterScope&) = delete;

 private:
  CopyReporter& reporter_;
  void (CopyReporter::*end_)();
};

// A partial copy stays on the destination under its name (what could be read has value): it
// is counted, and its name is kept for the message that says it is incomplete, which this returns.
DynString noteIncomplete(CopyCommand& command, const DynString& path);
// A file written whole whose unreadable sectors are zeros: damaged, not restored, and named.
void noteUnreadSectors(CopyCommand& command, const DynString& path, uint64_t sectors,
                       CopyReporter& reporter);

enum class StepResult { ok, readError, decompressError, writeError, destinationFull };

// The data of the file being written, gathered and written a block at a time. What has been
// gathered is always written before the file is closed, so that a stop or an error keeps every
// byte read before it, and a write failure is reported as it would be had each piece been
// written at once (before the stop or the read error that follows it).
class GatheredWriter {
 public:
  explicit GatheredWriter(uint16_t handle);
  StepResult add(const uint8_t* data, uint32_t count);
  StepResult flush();
  // Leaves `count` bytes of zeros as a hole: what is gathered goes out first, then the position
  // moves past the hole. The file is made to end after a hole at its end by finish().
  StepResult skip(uint64_t count);
  // Writes what is gathered; a file whose last bytes were a hole is given its whole size.
  StepResult finish();

 private:
  static std::vector<uint8_t>& buffer();
  uint16_t handle_;
  uint64_t position_ = 0;    // bytes of the file written or left as holes
  bool endsInHole_ = false;  // the last bytes are a hole not yet part of the file
};

// What to do about the destination file of path before anything is read for it.
enum class Claim : uint8_t {
  make,     // nothing of that name: the file is made where none is
  replace,  // an existing file goes once the new one is whole
  blocked,  // something there that is never replaced (a folder, a link): an error once begun
  done,     // nothing is written: the file is left alone (counted skipped) or refused
};

// Decides about path for a file of `size` bytes. An existing file is replaced under the replace
// policy, asked about under the ask policy and otherwise kept and counted skipped, unless its
// size differs from its source's: such a file is one cut short (a copy stopped by Esc or a read
// error, or one written by a program killed before it wrote whole files under a temporary name),
// and the command is there to give the whole file, so it is replaced as though asked to. A disk
// being examined is refused (`result` then says whether to go on).
Claim claimDestination(CopyCommand& command, const DynString& path, uint64_t size,
                       CopyReporter& reporter, uint16_t& result);

// Gives the file of `handle` (whole, or kept incomplete) its name `path`. A file of that name
// that appeared while it was written is decided about as any existing file. False when it did not
// take the name: it is then removed when closed, and `result` says whether to go on (an error
// was reported, or the file left alone was counted skipped).
bool placeFile(CopyCommand& command, uint16_t handle, const DynString& path, uint64_t size,
               Claim claim, CopyReporter& reporter, uint16_t& result);

// The destination is full: said once; a folder command writes nothing more.
void noteDestinationFull(CopyCommand& command, CopyReporter& reporter);

// A file the destination could not take whole: closed under its temporary name, it is gone
// (a truncated copy under the file's own name would pass for a restored one, and removing it
// gives its room back to the rest). When the destination is full every later file would fail
// the same way: one message, and a folder copy writes nothing more, its walk going on only to
// count the files not tried.
uint16_t dropUnwritten(CopyCommand& command, StepResult step, CopyReporter& reporter);

}  // namespace kv::copy_steps
