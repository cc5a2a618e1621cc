// The unerase and copy engine: writes the data of one open file, or of a whole folder tree, to a
// destination chosen in the destination dialog, through the DOS file services. Copying existing
// items and unerasing deleted ones share this code; the reader decides how the data is mapped.
// Each command's state is a CopyCommand its caller makes (recovery/copy_command.h); the bytes come
// from a CopySource (recovery/copy_source.h). The engine draws nothing: it shows its work and asks
// its questions through a CopyReporter, which the file panel's windows implement
// (recovery/copy_screen.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/dyn_string.h"
#include "fs/file_system.h"
#include "recovery/copy_command.h"
#include "recovery/copy_reporter.h"
#include "recovery/copy_source.h"
#include "recovery/handed_files.h"

namespace kv {

// "Copied/restored N of M.", then "Skipped K existing files." when existing files were left
// alone (that sentence alone when nothing else was taken on), then the name of the one file left
// incomplete or their number.
DynString copySummary(uint32_t restored, uint32_t seen, uint32_t incomplete,
                      const DynString& lastIncomplete, uint32_t skipped = 0);
// Told (or, in a folder copy, asked about) once a file the reader marks as possibly holding
// another file's data (FileSystem::openFileMayBeOverwritten) is written whole; such a file is
// not counted as restored.
inline constexpr char kMayBeOverwrittenMessage[] = "File may be overwritten.";
// True for the engine's messages of a damaged file: one that could not be read whole (a read or
// a decompression error, with or without the file's name after it; what was read is kept), or
// one that may be overwritten.
bool isDamageMessage(const DynString& message);

// A path of the engine as the screen shows it (code page 437).
DynString displayedPath(const DynString& path);

// Writes the file of `source` to path, with progress and Esc polling, counting in `command`.
// The caller has set the command's item fields (itemDeleted, itemCompressed, the time fields).
// Returns 0 when the user stopped the process, else nonzero. An empty path does nothing. The file
// is written under a temporary name and takes its name once its last byte and its time are set
// (int21::createPart), so nothing cut short stays under a file's name when the program is killed.
// An existing file is kept, asked about or replaced as the policy says, and replaced when its
// size differs from the source's (it was cut short). A file cut short by Esc or a read or
// decompression error keeps what was written under its name and is named as incomplete (at once
// for a single file, in the summary of a folder copy); one cut short by a full destination is
// removed, and so is the file being written when a fatal signal ends the program. Holes of the
// source are left as holes at the destination, so that a sparse file takes no more room there
// than on its volume. In a folder command a small file may go to the writer threads
// (handed_files.h).
uint16_t copyFile(CopyCommand& command, CopySource& source, const DynString& path,
                  CopyReporter& reporter);
// The open file of fs (size bytes, compressed as command.itemCompressed says), which the caller
// opened and closes afterwards.
uint16_t copyFile(CopyCommand& command, FileSystem& fs, uint64_t size, const DynString& path,
                  CopyReporter& reporter);

// Back to the chosen folder `folder` between two items of one command, whatever the last one's
// walk left open: the names given in the chosen folder stay (the next item is numbered against
// them), those of folders left open go with them.
void walkBackToChosenFolder(CopyCommand& command, const DynString& folder);

// Opens the chosen folder of a folder command: refused on a disk being examined, made when
// missing (then command.chosenFresh), and, when it was there and `mayMeetFiles` says something
// the command writes could meet an existing entry, asked about once, the answer setting the
// command's replace policy. False when nothing is to be written (refused, not made, or the
// question cancelled), after telling why.
bool openChosenFolder(CopyCommand& command, const DynString& folder, CopyReporter& reporter,
                      const std::function<bool()>& mayMeetFiles);

// Copies the folder at listing index `index` of fs, with everything below it, into the folder
// path (created when missing), then reports the result: one command, the given one or one made
// for it. An empty path does nothing.
void copyFolder(CopyCommand& command, FileSystem& fs, uint16_t index, const DynString& path,
                CopyReporter& reporter);
void copyFolder(FileSystem& fs, uint16_t index, const DynString& path, CopyReporter& reporter);

// The copy of an item that is not a file's data (FolderItem::kind): a link made at `path` with
// its target stored as it is (never followed; an existing entry of that name is left alone and
// counted skipped; nothing with command.makeLinks off), or, for a device, FIFO or socket,
// nothing but a note. Counts it as seen. Returns 0 only when the command is to stop.
uint16_t copyOtherItem(CopyCommand& command, const FolderItem& item, const DynString& path,
                       CopyReporter& reporter);
// The question about a file `fs` would not open: askLostFile with the reader's reason when it
// gives one, else askDamagedFile.
DamagedChoice askUnopenedFile(FileSystem& fs, const DynString& path, CopyReporter& reporter);

// The walk callback of copyFolder: re-creates folders and writes files below the destination.
uint16_t recoverWalkCallback(CopyCommand& command, FileSystem& fs, CopyReporter& reporter,
                             uint16_t isFolder, uint32_t ref, uint64_t size, uint16_t deleted,
                             uint16_t compressed, DynString name);

}  // namespace kv
