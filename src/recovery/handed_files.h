// The hand-over of small files to the writer threads (platform/new_file_writer): a file of a
// folder command of up to 1 MiB whose name cannot meet an existing entry is gathered whole on
// the walk's thread and made by a writer thread while the walk reads on; what the threads could
// not make comes back, in the order handed over, to be written here or told.
#pragma once

#include <cstdint>

#include "base/dyn_string.h"
#include "recovery/copy_command.h"
#include "recovery/copy_reporter.h"
#include "recovery/copy_source.h"

namespace kv {

// Gathers the file of `source` whole and hands it to the writer threads; false when the file is
// not one for them (a single file's copy, a large file, a name that may meet an entry, or hand
// over switched off in the command), and it is written by the caller as every other. A file cut
// short by Esc or an error is handed over with what was read, noted as incomplete as it would be
// otherwise; `result` is then 0 when the command is to stop.
bool handOver(CopyCommand& command, CopySource& source, const DynString& path,
              CopyReporter& reporter, uint16_t& result);

// DOS mode: when an earlier file of the command handed over `path` and the threads may not have
// made it yet, they make it now, so that the walk meets it as the entry it would be had the walk
// written it (the replace question for a file, "Error creating folder." for a folder). 0 when the
// command is to stop.
uint16_t awaitHandedName(CopyCommand& command, const DynString& path, CopyReporter& reporter);

// Waits for every file handed to the writer threads, deals with those that were not written (a
// name that turned out to exist is written here, asking as usual; a full destination is told
// once; another failure asks whether to go on) and gives the folders left their times. 0 when
// the command is to stop. Every folder command calls it before its result.
uint16_t finishHandedFiles(CopyCommand& command, CopyReporter& reporter);

// Held by every folder command: when it ends, by its own end or by an exception, every file
// handed to the writer threads is waited for, and what became of files the command did not
// collect is forgotten, so that nothing of it reaches the next command's result.
class HandedFilesScope {
 public:
  explicit HandedFilesScope(CopyCommand& command) : command_(command) {}
  ~HandedFilesScope();
  HandedFilesScope(const HandedFilesScope&) = delete;
  HandedFilesScope& operator=(const HandedFilesScope&) = delete;

 private:
  CopyCommand& command_;
};

}  // namespace kv
