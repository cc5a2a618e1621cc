// What the copy engine shows and asks while it works, with no window code in it: the file
// panel's windows implement it (recovery/copy_screen.h), the command line's text another
// (cli/cli_recover.h), and tests their own.
#pragma once

#include <cstdint>

#include "base/dyn_string.h"
#include "recovery/copy_command.h"

namespace kv {

// The answer to "Folder already exists. Replace existing files?".
enum class FolderReplace : uint8_t { replaceFiles, keepFiles, cancel };
// The answer to a file whose data cannot be mapped.
enum class DamagedChoice : uint8_t { continueWalk, continueAll, stop };

// Paths are full DOS paths on the destination. Every begin is followed by its end; a question or
// message may come between them and is shown over what began.
class CopyReporter {
 public:
  virtual ~CopyReporter() = default;
  // The walk of a folder tree, from its first entry to its last.
  virtual void beginScan() = 0;
  virtual void endScan() = 0;
  // A destination folder of the walk is entered (and created when missing).
  virtual void beginFolder(const DynString& path) = 0;
  virtual void endFolder() = 0;
  // One file is written: `deleted` when it is unerased; progress after every piece read (the
  // data goes out in blocks, each written before the next is gathered).
  virtual void beginFile(const DynString& path, bool deleted) = 0;
  virtual void progress(uint64_t done, uint64_t total) = 0;
  virtual void endFile() = 0;
  // True when the user asks to stop (asked once before every piece of a file).
  virtual bool escapePressed() = 0;
  // The destination file exists: true replaces it.
  virtual bool askReplaceFile(const DynString& path) = 0;
  virtual FolderReplace askReplaceFolder(const DynString& path) = 0;
  // An error inside a folder copy (`message` names it): true goes on with the next file.
  virtual bool askContinueAfterError(const DynString& message) = 0;
  virtual DamagedChoice askDamagedFile(const DynString& path) = 0;
  // The same about a deleted file the reader can say why it cannot bring back (`reason`, in
  // words: "its blocks are not recorded anywhere"); by default the question above.
  virtual DamagedChoice askLostFile(const DynString& path, const char* reason) {
    (void)reason;
    return askDamagedFile(path);
  }
  // `path` names a device, FIFO or socket (`what`, itemKindText), which is not copied.
  virtual void notCopied(const DynString& path, const char* what) {
    (void)path;
    (void)what;
  }
  // A message to acknowledge: an error, or a note (a file left incomplete).
  virtual void tellError(const DynString& message) = 0;
  virtual void tell(const DynString& message) = 0;
  // The file `path` of `command` was written to its full length, but `sectors` of its sectors
  // could not be read and are zeros in it (unreadSectorsNote words it, as command.lastZeroFilled
  // holds it by now). A single file's copy says so at once; a folder command's result names the
  // file again (the last one) or counts them.
  virtual void unreadSectors(const CopyCommand& command, const DynString& path,
                             uint64_t sectors) = 0;
  // The walk reported the folder `path` but did not enter it: it lies deeper than
  // kMaxFolderDepth folders. The folder is made, empty; the result counts such folders.
  virtual void folderTooDeep(const DynString& path) = 0;
  // The next error is about `path`, a file or folder not begun with beginFile or beginFolder
  // (one refused before it is written, the chosen folder of a command).
  virtual void aboutPath(const DynString& path) = 0;
  // The end of a command: its counters (restored of seen, incomplete and lastIncomplete, skipped,
  // and what copyNotes words).
  virtual void result(const CopyCommand& command) = 0;
};

}  // namespace kv
