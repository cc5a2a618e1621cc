// The DOS file services that everything written by the system goes through (recovered files,
// images, backups, the configuration dump), the folder scan behind the destination dialog, and
// three text helpers for paths and sizes.
//
// Every operation takes a full DOS path ("C:\DATA\FILE.TXT", code page 437) and reports failure
// by its result alone (0, false, 255 or the empty string); none shows a message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/constants.h"
#include "base/dyn_string.h"
#include "platform/dos_host.h"
#include "platform/dos_host_guard.h"

namespace kv {

// The one disk transfer area of the folder scan: attribute at 21, NUL-terminated name at 30.
// All zero after a failed search, so that its name reads as empty.
extern std::array<uint8_t, kDtaBytes> diskTransferArea;

// Bit n set: DOS drive letter A: + n can take results (found by the start-up's probe of every
// letter; reset with the shell's state).
extern uint32_t dosDriveMask;

// Creates (or truncates) a file. The handle, or 0 on failure.
uint16_t dosCreateFile(const DynString& path);
// Creates a file only when nothing of that name exists. The handle, or 0 when the name exists
// or the file cannot be made.
uint16_t dosCreateNewFile(const DynString& path);
// The same, and the file made is named as the file being written (setFileBeingWritten) at once.
uint16_t dosCreateNewFileBeingWritten(const DynString& path);
// A file that takes its name only once whole (int21::createPart), named as the file being
// written. The handle, or 0 when it cannot be made.
uint16_t dosCreatePart(const DynString& path);
// What became of giving such a file its name (int21::placePart).
enum class PlaceOutcome : uint8_t { placed, exists, failed };
PlaceOutcome dosPlacePart(uint16_t handle, bool replace);
// What path names (int21::entryAt); `none` too when the path cannot be resolved.
using EntryInfo = int21::EntryInfo;
EntryInfo dosEntryAt(const DynString& path);
// Opens a file for reading. The handle, or 0 on failure.
uint16_t dosOpenRead(const DynString& path);
// True when the file can be opened for reading.
bool dosFileExists(const DynString& path);
// False only when DOS says the path is not found; an existing folder (empty or not) is true.
bool dosFolderExists(const DynString& path);
// 0 when exactly count bytes were read, else the number of bytes read or the DOS error code.
uint16_t dosRead(uint16_t handle, void* buffer, uint16_t count);
// 0 when exactly count bytes were written; 255 on an error or a short write (a full disk).
uint8_t dosWrite(uint16_t handle, const void* buffer, uint16_t count);
// What a write came to: every byte written; the destination full (DOS says so, or fewer bytes
// fitted); or another failure.
enum class WriteOutcome : uint8_t { written, full, failed };
WriteOutcome dosWriteOutcome(uint16_t handle, const void* buffer, uint16_t count);
// The same for a block of any size, written with as few host calls as it takes (one, unless the
// host writes less at a time): the copy engine and images gather their data and write it so.
// An empty block is written at once.
WriteOutcome dosWriteBlock(uint16_t handle, const void* buffer, size_t count);
void dosClose(uint16_t handle);
// Moves to a 64-bit position from the start, past the end too (a hole until written), and makes
// the file end at the position (extending it with a hole or cutting it there). False on failure.
bool dosSeekLarge(uint16_t handle, uint64_t position);
bool dosEndFileHere(uint16_t handle);
bool dosDelete(const DynString& path);
// True when path names a disk being examined: every writer asks before it creates, replaces or
// deletes anything, and shows kExaminedDiskMessage instead.
bool dosIsExaminedDisk(const DynString& path);
// True when the folder path ("C:" or "C:\DIR") lies on a disk being examined (a file system on
// an examined device or partition, or on a loop device over an examined image).
bool dosFolderOnExaminedDisk(const DynString& path);
// The folder a DOS path's file goes into: "C:\DIR" of "C:\DIR\NAME", "C:" of "C:\NAME".
DynString dosFolderOf(const DynString& path);
// For writers without a screen (the command-line image, the configuration dump), before they
// write into `folder`: true when it lies on a disk being examined and --allow-same-disk was not
// given, the refusal printed through DOS; with it, a warning goes to standard error (false).
bool dosRefuseFolderOnExaminedDisk(const DynString& folder);
bool dosMakeDirectory(const DynString& path);
// Makes a folder, or finds one (not a link) that exists already, made by anyone, before or while
// the caller looked.
enum class FolderMade : uint8_t { made, existed, failed };
FolderMade dosMakeOrFindFolder(const DynString& path);
// Makes a symbolic link at `path` with `target` stored as it is (int21::makeLink); `existed`
// when something of that name is there already (left alone).
FolderMade dosMakeLink(const DynString& path, const std::string& target, uint64_t modifiedNtfs);
// True when the position is at the end of the file, and also when that cannot be found out;
// the position is left where it was.
bool dosAtEndOfFile(uint16_t handle);
// "\" and the current folder of a drive (1 = A:, 2 = B:, 3 = C: ...), or "" when that folder is
// the root or the drive does not answer.
DynString dosCurrentDirectory(uint8_t driveNumber);

// Starts a scan of every entry of a folder ("C:", "C:\" or "C:\DATA"); true when the first entry
// is now in diskTransferArea.
bool dosFindFirst(const DynString& folder);
// The name and attribute of the entry in diskTransferArea, advancing to the next one; "" with
// attribute 0 once the entries are exhausted.
DynString dosFindNext(uint8_t& attribute);

// True when no byte of text is 128 or above.
bool isAsciiName(const DynString& text);
// text when it fits maxLength; otherwise its first two characters, "..." and its last
// maxLength - 5 characters, exactly maxLength characters long.
DynString shortenPath(const DynString& text, uint8_t maxLength);
// Seven-character size of a count of 512-byte sectors: "       ", " 0.5 Kb", "0.97 Mb",
// "10.0 Mb", "1.00 Gb", "0.12 Tb" (100 Gb and more), "2.72 Tb", and so on to Pb, Eb and Zb.
DynString formatSize(uint64_t sectors, uint32_t sectorBytes = kSectorSize);

}  // namespace kv
