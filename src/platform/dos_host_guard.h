// Files the DOS services must never write: the disks being examined, and the file being written
// when a fatal signal arrives.
//
// Every host disk registers each file it opens (an image, each piece of an image series, a
// block device node) by device and inode, and releases it when it closes. The DOS services
// refuse to create, truncate, open for writing or delete a registered file, and to make a folder
// over one, whatever name leads to it (another case, a hard link): kDosErrExaminedDisk. Writers
// ask int21::isExaminedDisk first, so that no question about replacing such a file is ever put.
//
// A writer may name the one file it is filling; a fatal-signal handler then removes it with
// removeFileBeingWritten, which only unlinks a name stored beforehand (async-signal-safe), and
// only while that name still leads to the file still open under the descriptor registered.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace kv {

namespace dos_paths {
struct KnownFolder;
}

// The DOS "sharing violation" number: the target is a disk being examined.
inline constexpr uint16_t kDosErrExaminedDisk = 0x20;

// The text every writer shows when its target is a disk being examined.
inline constexpr const char* kExaminedDiskMessage = "File is a disk being examined.";

// Registers (dev, ino) as examined; each registration is released once.
void protectExaminedFile(dev_t dev, ino_t ino);
void releaseExaminedFile(dev_t dev, ino_t ino);
bool isExaminedFile(dev_t dev, ino_t ino);

// True when the host path (relative to the current folder or absolute) names, without following
// a final symbolic link, a disk being examined.
bool isExaminedHostPath(const char* path);

namespace int21 {

// True when the DOS path names an existing file (or folder entry) that is a disk being examined.
bool isExaminedDisk(std::string_view path);

}  // namespace int21

// Names the file that handle was created for at path, so that a fatal signal removes it rather
// than leave it under its final name. False (and nothing is named) when the path does not lead
// to the file of that handle. One file at a time; a later call replaces the earlier one.
bool setFileBeingWritten(uint16_t handle, std::string_view path);
// The same for a file the DOS services have just made with create-new: fd was opened with
// O_EXCL as `name` beneath folderFd, so the name leads to it without asking the host again.
// `folder` is the folder's identity when the caller knows it (null otherwise): the copy of the
// folder's descriptor kept for the handler then serves the next file named in it too.
bool nameNewFileBeingWritten(int folderFd, const dos_paths::KnownFolder* folder,
                             std::string_view name, int fd);
// Forgets the named file (it is complete, or its partial data is to stay).
void clearFileBeingWritten();
// Forgets the named file when fd, being closed, is its descriptor.
void forgetFileBeingWrittenOn(int fd);
// Forgets the named file and closes the folder descriptor kept for it.
void releaseFileBeingWrittenFolder();
// Unlinks `name` in folderFd when it still leads to the file open as fileFd (async-signal-safe):
// a writer removing a file of its own never removes one that took the name meanwhile.
void removeIfStillOpen(int folderFd, const char* name, int fileFd);
// Unlinks the named file, and every file named by a writer thread, when its name still leads
// to it (async-signal-safe).
void removeFileBeingWritten();
// From a fatal signal's handler: writer threads make no new file from now on, those that made
// one and have not named it yet are waited for, then removeFileBeingWritten.
void endFileWriting();
// Installs for each of `signals` that is not ignored (nohup) a handler that calls
// endFileWriting, then `alsoOnSignal` when given (async-signal-safe: the terminal gives its
// settings back), then ends the process by the signal's default action.
void installEndFileWritingHandlers(std::span<const int> signals, void (*alsoOnSignal)() = nullptr);

// Threads that write files of their own (NewFileWriter) name each file they fill in a slot of
// their own, which removeFileBeingWritten reads too. A slot per thread, claimed while it runs:
// -1 when none is free.
inline constexpr size_t kMaxWriterSlots = 16;
int claimWriterSlot();
void releaseWriterSlot(int slot);
// Names `name` in folderFd, open as fd, as the file of `slot` (folderFd and fd stay open while it
// is named). False, and nothing named, when the slot or the name does not fit.
bool nameWriterFile(int slot, int folderFd, std::string_view name, int fd);
void forgetWriterFile(int slot);
// A writer thread brackets the creation of each file and its naming with these: false (nothing
// is to be made) once the program is ending. endFileWriting waits for every bracket open.
bool beginWriterOpen();
void endWriterOpen();

}  // namespace kv
