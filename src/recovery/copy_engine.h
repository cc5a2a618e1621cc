// The unerase and copy engine: writes the data of one open file, or of a whole folder tree, to a
// destination chosen in the destination dialog, through the DOS file services. Copying existing
// items and unerasing deleted ones share this code; the reader decides how the data is mapped.
// The engine draws nothing: it shows its work and asks its questions through a CopyReporter,
// which the file panel's windows implement (recovery/copy_screen.h).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/dyn_string.h"
#include "fs/file_system.h"
#include "recovery/long_name.h"
#include "recovery/name_mode.h"

namespace kv {

// What a copy says when the destination cannot take more.
inline constexpr char kDestinationFullMessage[] = "Destination is full.";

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
  // Each folder the walk entered below the chosen one: the length of `destination` before its
  // name was appended (the walk can never climb above the folder the user chose, whatever the
  // reader reports), whether this command made it, and the time it gets once its last entry is
  // written.
  struct Level {
    uint16_t length = 0;
    bool fresh = false;
    uint64_t modified = 0;
    uint16_t date = 0;
    uint16_t time = 0;
  };
  std::vector<Level> levels;
  bool walkEnded = false;  // the chosen folder's own end-of-folder notice has arrived
  bool itemDeleted = false;
  bool itemCompressed = false;
  bool itemHasTime = false;  // give the destination file itemDate/itemTime when complete
  uint16_t itemDate = 0;
  uint16_t itemTime = 0;
  uint64_t itemModified = 0;  // full-precision NTFS time, used before itemDate/itemTime when set
  // Long-name mode: the names given so far in each destination folder of the walk (the chosen
  // folder first).
  std::vector<FolderNames> folderNames;
  // Long-name mode: the name the next item of the chosen folder lands under, when a set of items
  // was named as a whole before its walk (copyItems); empty when the walk names it.
  std::string presetName;
  uint32_t restored = 0;  // files written completely
  uint32_t seen = 0;      // file entries reported by the walk
  uint32_t skipped = 0;   // existing destination files left alone (skip policy, or No)
  // Files left partly written (Esc, a read or decompression error): they keep what could be
  // written, and the result says which (the last one's name) or how many.
  uint32_t incomplete = 0;
  DynString lastIncomplete;
  // Files written to their full length with sectors that could not be read, which are zeros in
  // them: not counted as restored; the result says which (the last one's note) or how many.
  uint32_t zeroFilled = 0;
  DynString lastZeroFilled;  // "NAME: N sectors could not be read and are zeros."
  // Folders the walk reported but did not enter, being deeper than kMaxFolderDepth below the
  // folder it started in.
  uint32_t tooDeep = 0;
  // The destination became full: the walk goes on without writing, counting the files it
  // would have tried, so that the result can say how many were not.
  bool destinationFull = false;
  uint32_t notTried = 0;
  // Small files of a folder copy are gathered whole and made by writer threads
  // (NewFileWriter) while the walk reads on. A file is handed over only where its name cannot
  // meet an existing entry: in long-name mode inside a folder this command made (the command's
  // names there are distinct), in DOS mode once the lookup found no such entry and no file
  // handed over in this folder took the name.
  bool chosenFresh = false;           // the chosen folder was made by this command
  std::set<std::string> handedNames;  // DOS mode: folded paths handed over and not yet collected
  bool handStopped = false;           // a handed-over file's failure ended the command
  // Folders whose last entry is written get their time once every handed-over file is made
  // (making a file changes its folder's time), in the order they were left.
  struct FolderTime {
    DynString path;
    uint64_t modified;
    uint16_t date;
    uint16_t time;
  };
  std::vector<FolderTime> folderTimes;
};

extern CopyEngineState copyEngine;

// The answer to "Folder already exists. Replace existing files?".
enum class FolderReplace : uint8_t { replaceFiles, keepFiles, cancel };
// The answer to a file whose data cannot be mapped.
enum class DamagedChoice : uint8_t { continueWalk, continueAll, stop };

// What the engine shows and asks while it works. Paths are full DOS paths on the destination.
// Every begin is followed by its end; a question or message may come between them and is shown
// over what began.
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
  // A message to acknowledge: an error, or a note (a file left incomplete).
  virtual void tellError(const DynString& message) = 0;
  virtual void tell(const DynString& message) = 0;
  // The file `path` was written to its full length, but `sectors` of its sectors could not be
  // read and are zeros in it (unreadSectorsNote words it). A single file's copy says so at once;
  // a folder command's result names the file again (the last one) or counts them.
  virtual void unreadSectors(const DynString& path, uint64_t sectors) = 0;
  // The walk reported the folder `path` but did not enter it: it lies deeper than
  // kMaxFolderDepth folders. The folder is made, empty; the result counts such folders.
  virtual void folderTooDeep(const DynString& path) = 0;
  // The next error is about `path`, a file or folder not begun with beginFile or beginFolder
  // (one refused before it is written, the chosen folder of a command).
  virtual void aboutPath(const DynString& path) = 0;
  // The end of a command: files written completely of those seen, and the files left
  // incomplete (lastIncomplete names the last one). copyEngine.skipped holds, meanwhile, the
  // existing files left alone.
  virtual void result(uint32_t restored, uint32_t seen, uint32_t incomplete,
                      const DynString& lastIncomplete) = 0;
};

// "Copied/restored N of M.", then "Skipped K existing files." when existing files were left
// alone (that sentence alone when nothing else was taken on), then the name of the one file left
// incomplete or their number.
DynString copySummary(uint32_t restored, uint32_t seen, uint32_t incomplete,
                      const DynString& lastIncomplete, uint32_t skipped = 0);
// What a command's state says besides its summary, one short sentence each: the files with
// sectors that could not be read (the last one's note, or their number), the folders too deep
// to enter, and the files not tried once the destination was full.
std::vector<DynString> copyNotes(const CopyEngineState& state);
// "NAME: 8 sectors could not be read and are zeros." (`name` as given).
std::string unreadSectorsNote(const std::string& name, uint64_t sectors);
// Back to the state before any command (the name mode stays).
void resetCopyEngine();
// The engine's item fields for a copy of the one file `item` (copyFile): deleted, compressed,
// and the date and time the file gets once it is complete.
void setCopyItem(const FolderItem& item);
// Told (or, in a folder copy, asked about) once a file the reader marks as possibly holding
// another file's data (FileSystem::openFileMayBeOverwritten) is written whole; such a file is
// not counted as restored.
inline constexpr char kMayBeOverwrittenMessage[] = "File may be overwritten.";
// True for the engine's messages of a damaged file: one that could not be read whole (a read or
// a decompression error, with or without the file's name after it; what was read is kept), or
// one that may be overwritten.
bool isDamageMessage(const DynString& message);

// The names every later copy, unerase and folder copy writes under (long names by default). In
// long-name mode the paths given to copyFile and copyFolder are long-name paths (UTF-8
// components, LongNamePaths) and the walk names each item by its volume's own name
// (safeLongName), numbering the items of one folder that would share a name (FolderNames); in
// DOS mode paths and names are 8.3 names in code page 437, as the DOS services take them.
void setCopyNameMode(NameMode mode);
NameMode copyNameMode();
// A path of the engine as the screen shows it (code page 437).
DynString displayedPath(const DynString& path);

// Decodes one stored compression unit (output, input, limit) -> 1 decoded, 0 invalid.
using UnitDecoder = uint16_t (*)(std::span<uint8_t> output, std::span<const uint8_t> input,
                                 uint32_t limit);
// The decoder used for compressed units (LZNT1; tests may put another in).
extern UnitDecoder unitDecoder;

// What readFilePiece keeps between the pieces of one file: the stored pieces of a compressed
// unit and the unit decoded, and the sectors read ahead of the piece (up to 1 MiB of one run of
// the file's map, in one read of its source), of which a read that failed part way gives the
// sectors before the failure and then the failure itself, without reading that sector again.
struct FilePieceBuffers {
  std::vector<SectorRun> unitPieces;
  std::vector<uint8_t> unit;
  std::vector<uint8_t> ahead;
  uint64_t aheadFirst = 0;   // file sector of the first sector in `ahead`
  uint64_t aheadCount = 0;   // sectors read into `ahead` from aheadFirst on
  bool aheadFailed = false;  // the sector after them could not be read
};

// The next piece of the open file of fs, from its sector `index` on (which moves past it), at
// most `remaining` bytes: a stored compressed unit decoded with unitDecoder (when `compressed`),
// a sparse run of 64 KiB or more left as a hole, or one sector; or why nothing could be had.
// The piece's bytes lie in `buffers` until the next call. The copy engine and the command line's
// cat both read files so.
// With `zeroUnreadable`, a sector of the file's map that cannot be read, or a stored compressed
// unit with one, is a piece of zeros instead of a read error, and `unreadable` counts the file's
// sectors it stands for (a sector, or the sectors of the decoded unit).
struct FilePiece {
  enum Failure : uint8_t { none, readError, decompressError } failure = none;
  const uint8_t* data = nullptr;  // the bytes, or null for a hole (zeros, not stored)
  uint64_t length = 0;            // bytes of the file the piece stands for
  uint64_t unreadable = 0;        // sectors of the piece that could not be read (zeros)
};
FilePiece readFilePiece(FileSystem& fs, bool compressed, uint64_t& index, uint64_t remaining,
                        FilePieceBuffers& buffers, bool zeroUnreadable = false);

// Writes the open file of fs (size bytes) to path, with progress and Esc polling. The
// caller has opened the file and set itemDeleted / itemCompressed (and the time fields), and
// closes the file afterwards. Returns 0 when the user stopped the process, else nonzero. An empty
// path does nothing. The file is written under a temporary name and takes its name once its
// last byte and its time are set (int21::createPart), so nothing cut short stays under a file's
// name when the program is killed. An existing file is kept, asked about or replaced as the
// policy says, and replaced when its size differs from the source's (it was cut short). A file
// cut short by Esc or a read or decompression error keeps what was written under its name and
// is named as incomplete (at once for a single file, in the summary of a folder copy); one cut
// short by a full destination is removed, and so is the file being written when a fatal signal
// ends the program.
// Runs of the file's map that are sparse (never stored) are left as holes at the destination, so
// that a sparse file takes no more room there than on its volume.
uint16_t copyFile(FileSystem& fs, uint64_t size, const DynString& path, CopyReporter& reporter);

// Back to the chosen folder `folder` between two items of one command, whatever the last one's
// walk left open: the names given in the chosen folder stay (the next item is numbered against
// them), those of folders left open go with them.
void walkBackToChosenFolder(const DynString& folder);

// Waits for every file handed to the writer threads, deals with those that were not written (a
// name that turned out to exist is written here, asking as usual; a full destination is told
// once; another failure asks whether to go on) and gives the folders left their times. 0 when
// the command is to stop. Every folder command calls it before its result.
uint16_t finishHandedFiles(CopyReporter& reporter);
// Held by every folder command: when it ends, by its own end or by an exception, every file
// handed to the writer threads is waited for, and what became of files the command did not
// collect is forgotten, so that nothing of it reaches the next command's result.
class HandedFilesScope {
 public:
  HandedFilesScope() = default;
  ~HandedFilesScope();
  HandedFilesScope(const HandedFilesScope&) = delete;
  HandedFilesScope& operator=(const HandedFilesScope&) = delete;
};
// Whether small files of folder copies are handed to writer threads (on by default); off, every
// file is made and written by the walk itself.
void setHandOverFiles(bool on);

// Copies the folder at listing index `index` of fs, with everything below it, into the folder
// path (created when missing), then reports the result. An empty path does nothing.
void copyFolder(FileSystem& fs, uint16_t index, const DynString& path, CopyReporter& reporter);

// The walk callback of copyFolder: re-creates folders and writes files below the destination.
uint16_t recoverWalkCallback(FileSystem& fs, CopyReporter& reporter, uint16_t isFolder,
                             uint32_t ref, uint64_t size, uint16_t deleted, uint16_t compressed,
                             DynString name);

}  // namespace kv
