// The unerase and copy engine: writes the data of one open file, or of a whole folder tree, to a
// destination chosen in the destination dialog, through the DOS file services. Copying existing
// items and unerasing deleted ones share this code; the reader decides how the data is mapped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/dyn_string.h"
#include "fs/file_system.h"

namespace kv {

// What to do with a destination file that already exists.
enum ReplacePolicy : uint8_t { replaceAsk = 0, replaceSkip = 1, replaceAll = 2 };

// The state of one copy command (a single file or one folder tree).
struct CopyEngineState {
  DynString destination;  // folder the next walk entry goes into, no trailing "\"
  uint8_t replacePolicy = replaceAsk;
  bool folderMode = false;  // errors ask whether to go on instead of only being reported
  bool damagedAll = false;  // damaged files are skipped without asking
  bool skipping = false;    // inside a destination folder that could not be created
  uint32_t skipLevel = 0;   // folders entered below the one being skipped
  // Lengths of `destination` before each level was appended; the walk can never climb above
  // the folder the user chose, whatever the reader reports.
  std::vector<uint16_t> levels;
  bool walkEnded = false;  // the chosen folder's own end-of-folder notice has arrived
  bool itemDeleted = false;
  bool itemCompressed = false;
  bool itemHasTime = false;  // give the destination file itemDate/itemTime when complete
  uint16_t itemDate = 0;
  uint16_t itemTime = 0;
  uint32_t restored = 0;  // files written completely
  uint32_t seen = 0;      // file entries reported by the walk
  // Files left partly written (Esc, a read or decompression error): they keep what could be
  // written, and the result says which (the last one's name) or how many.
  uint32_t incomplete = 0;
  DynString lastIncomplete;
};

extern CopyEngineState copyEngine;
// Back to the state before any command.
void resetCopyEngine();

// Decodes one stored compression unit (output, input, limit) -> 1 decoded, 0 invalid.
using UnitDecoder = uint16_t (*)(std::span<uint8_t> output, std::span<const uint8_t> input,
                                 uint32_t limit);
// The decoder used for compressed units (LZNT1; tests may put another in).
extern UnitDecoder unitDecoder;

// Writes the open file of fs (size bytes) to path, with a progress box and Esc polling. The
// caller has opened the file and set itemDeleted / itemCompressed (and the time fields), and
// closes the file afterwards. Returns 0 when the user stopped the process, else nonzero. An empty
// path does nothing. A file cut short by Esc or a read or decompression error keeps what was
// written and is named as incomplete (at once for a single file, in the summary of a folder
// copy); one cut short by a full destination is removed, and so is the file being written when
// a fatal signal ends the program.
uint16_t copyFile(FileSystem& fs, uint32_t size, const DynString& path);

// Copies the folder at listing index `index` of fs, with everything below it, into the folder
// path (created when missing), then shows "Copied/restored N of M.", followed by the name of the
// file left incomplete or the number of them, if any. An empty path does nothing.
void copyFolder(FileSystem& fs, uint16_t index, const DynString& path);

// The walk callback of copyFolder: re-creates folders and writes files below the destination.
uint16_t recoverWalkCallback(FileSystem& fs, uint16_t isFolder, uint32_t ref, uint32_t size,
                             uint16_t deleted, uint16_t compressed, DynString name);

}  // namespace kv
