// korvedan recover: the file panel's Ctrl+C and Ctrl+U without the screen. Each item is handed
// to the copy engine exactly as the panel hands it over (a folder by its panel index to
// copyFolder, a file opened and given to copyFile), into a host folder standing for DOS drive
// C:, so the DOS layer's containment and the examined-disk guard apply as they do for the panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/volume_tree.h"
#include "fs/file_system.h"
#include "recovery/copy_engine.h"

namespace kv {

struct RecoverOptions {
  // Only deleted files, with the folders on their way (made only when a deleted file lands in
  // them).
  bool deletedOnly = false;
  // Existing files are replaced rather than kept.
  bool overwrite = false;
};

// What a recover did, counted in files.
struct RecoverTotals {
  uint32_t seen = 0;     // files met
  uint32_t copied = 0;   // written completely
  uint32_t damaged = 0;  // could not be mapped (not written), were cut short by a decompression
                         // error (kept, incomplete), or hold sectors that could not be read
                         // (written whole, those sectors zeros)
  uint32_t failed = 0;   // errors writing: files, folders that could not be made, a full or
                         // examined destination
  // Once the destination is full nothing more is written: the files met after that are
  // counted here, not in `seen`.
  bool full = false;
  uint32_t notTried = 0;
  uint32_t tooDeep = 0;      // folders not entered, deeper than kMaxFolderDepth
  uint32_t unreadable = 0;   // items lost to read errors (file records that could not be read)
  uint32_t skipped() const {
    uint32_t other = copied + damaged + failed;
    return seen > other ? seen - other : 0;
  }
  // Whether anything was lost: status 1.
  bool partial() const { return damaged || failed || full || tooDeep || unreadable; }
};

// The command's last line: "402 copied, 0 damaged, 1 failed, 0 skipped, 49597 not tried (of
// 50000 files)", then what was not entered or could not be read.
std::string recoverSummary(const RecoverTotals& totals);

// The CopyReporter of a script: no questions (existing files are kept or replaced as the
// options say, errors go on with the next file), messages on standard error, a progress line
// there when it is a terminal.
class TextCopyReporter final : public CopyReporter {
 public:
  TextCopyReporter(const RecoverOptions& options, RecoverTotals& totals);
  ~TextCopyReporter() override;
  void beginScan() override {}
  void endScan() override {}
  void beginFolder(const DynString&) override {}
  void endFolder() override {}
  void beginFile(const DynString& path, bool deleted) override;
  void progress(uint64_t done, uint64_t total) override;
  void endFile() override;
  bool escapePressed() override { return false; }
  bool askReplaceFile(const DynString& path) override;
  FolderReplace askReplaceFolder(const DynString& path) override;
  bool askContinueAfterError(const DynString& message) override;
  DamagedChoice askDamagedFile(const DynString& path) override;
  DamagedChoice askLostFile(const DynString& path, const char* reason) override;
  void notCopied(const DynString& path, const char* what) override;
  void tellError(const DynString& message) override;
  void tell(const DynString& message) override;
  void unreadSectors(const CopyCommand& command, const DynString& path,
                     uint64_t sectors) override;
  void folderTooDeep(const DynString& path) override;
  void aboutPath(const DynString& path) override;
  void result(const CopyCommand& command) override;

 private:
  void clearLine();
  const RecoverOptions& options_;
  RecoverTotals& totals_;
  bool shown_;
  std::string file_;  // the file being written, as a host path below the destination
  long long lastDraw_ = 0;
};

// Recovers `item` (as found by findItem or a walk of the root) into DOS folder `folder`
// ("C:\" for the destination's root) as the panel would; adds to `totals`.
void recoverItem(FileSystem& fs, const TreeItem& item, const DynString& folder,
                 const RecoverOptions& options, CopyReporter& reporter, RecoverTotals& totals);

// The name item `index` is written under in the DOS folder `folder`: in DOS mode the 8.3 name
// the panel gives an item's copy, in long-name mode the volume's own name, numbered when an
// earlier item of the command took it in that folder; the folder of lost items is written as
// "!UNASSIGNED!".
DynString recoverNameOf(const FolderListing& listing, uint16_t index, const DynString& folder);

}  // namespace kv
