// The table of readers: for every file system korvedan reads, its kind, its name, the test that
// tells it from a volume's first sectors, how a reader is made, and the rows the boot panel shows
// for its boot sector. The start-up, the Drives list, the scan, the panels and the scripts choose
// a reader here and nowhere else; a new reader is one row of kReaders and its own files.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/constants.h"
#include "base/dyn_string.h"
#include "disk/boot_recognition.h"
#include "disk/fs_kind.h"
#include "disk/sector_source.h"
#include "fs/boot_rows.h"
#include "fs/file_system.h"

namespace kv {

struct ReaderInfo {
  FsKind kind;
  // As `list` and the panels name the file system: "FAT16", "NTFS", "exFAT".
  const char* name;
  // The test of a volume's first sector (or a backup of it) that the scan, GPT's slots, the
  // geometry probe, the start-up's type check, the Drives list and the scripts' DRIVE specs
  // recognise this file system by: its kind, the partition type code that stands for it and the
  // length it claims. A file system told further in reads what it needs through the volume
  // source the caller may pass. The rows are tried in order and the first that takes a volume
  // names it.
  VolumeTest recognise;
  // True when the volume that `source` reads holds this file system, told by its boot sector or
  // the backup of it that the reader would mount from. Reads through the source.
  bool (*probe)(SectorSource& source);
  // A reader over `source`; `volumeSectors` is the volume's length where known (0 otherwise),
  // `folderProgress` what a reader that scans its volume to list a folder reports to.
  std::unique_ptr<FileSystem> (*make)(SectorSource* source, uint64_t volumeSectors,
                                      ProgressCallback folderProgress);
  // The boot parameters the information panel shows for a boot sector of this file system.
  std::vector<BootRow> (*bootRows)(const SectorBuffer& boot);
  // The panel shows the reader's volumeLabel() in a row of its own below the boot rows (the
  // label is not among them: it is kept outside the boot sector).
  bool labelRow;
};

extern const ReaderInfo kReaders[];
extern const size_t kReaderCount;

// The row of `kind`, nullptr for FsKind::none.
const ReaderInfo* readerOf(FsKind kind);

// The first row whose test takes the sector (kind none when none does): the test the table
// installs for the layers below (setVolumeTest) when the program loads.
RecognisedVolume recogniseByReaders(std::span<const uint8_t> sector, uint16_t useLba,
                                    SectorSource* volume);

// How a row of `type` and `kind` is named in the panels, the questions and `drives`: the type
// code's name, or the reader's where the kind is not the code's own (exFAT under 07h).
const char* volumeTypeName(uint8_t type, FsKind kind);
// The same in a Drives list row, at most 12 characters: partitionTypeRowName where the code
// names the row ("Type 9Ah" for a code not in the table).
std::string volumeTypeRowName(uint8_t type, FsKind kind);

// The reader for a volume: the kind's own, except that a volume under NTFS's code (07h, which
// exFAT shares) whose boot region says exFAT gets the exFAT reader. nullptr for FsKind::none.
std::unique_ptr<FileSystem> makeReader(FsKind kind, SectorSource* source, uint64_t volumeSectors,
                                       ProgressCallback folderProgress);

}  // namespace kv
