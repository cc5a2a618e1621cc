// One copy command (a single file, one folder tree, a set of items): what it was given, where its
// walk stands, what it has counted and what it handed to the writer threads. The file panel, the
// many-item copies and the command line each make one for every command and pass it to the copy
// engine; nothing of it outlives the command. The name mode the copy dialog shows is remembered
// between commands, and each command takes it when it is made.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/dyn_string.h"
#include "base/folder_item.h"
#include "recovery/long_name.h"
#include "recovery/name_mode.h"

namespace kv {

// What to do with a destination file that already exists.
enum ReplacePolicy : uint8_t { replaceAsk = 0, replaceSkip = 1, replaceAll = 2 };

// The names every later command writes under (long names by default), as the copy dialog last
// showed them. In long-name mode the paths given to copyFile and copyFolder are long-name paths
// (UTF-8 components, LongNamePaths) and the walk names each item by its volume's own name
// (safeLongName), numbering the items of one folder that would share a name (FolderNames); in
// DOS mode paths and names are 8.3 names in code page 437, as the DOS services take them.
void setCopyNameMode(NameMode mode);
NameMode copyNameMode();
// Whether later commands make symbolic links (on by default; off, `recover --no-links`, nothing
// is written for them).
void setCopyLinks(bool on);
bool copyLinks();

struct CopyCommand {
  // The remembered name mode and link choice; small files of folder commands go to the writer
  // threads.
  CopyCommand() : nameMode(copyNameMode()), makeLinks(copyLinks()) {}

  // What the command was given.
  NameMode nameMode;
  bool makeLinks = true;  // symbolic links are made; off, nothing is written for them
  bool handOver = true;  // small files of a folder command are made by writer threads
  uint8_t replacePolicy = replaceAsk;
  bool folderMode = false;  // errors ask whether to go on instead of only being reported
  bool longNames() const { return nameMode == NameMode::longNames; }

  // The walk.
  DynString destination;  // folder the next walk entry goes into, no trailing "\"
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
  // Long-name mode: the names given so far in each destination folder of the walk (the chosen
  // folder first).
  std::vector<FolderNames> folderNames;
  // Long-name mode: the name the next item of the chosen folder lands under, when a set of items
  // was named as a whole before its walk (copyItems); empty when the walk names it.
  std::string presetName;

  // The file being written: unerased, compressed, and the time it gets once it is complete.
  bool itemDeleted = false;
  bool itemCompressed = false;
  bool itemHasTime = false;  // give the destination file itemDate/itemTime when complete
  uint16_t itemDate = 0;
  uint16_t itemTime = 0;
  uint64_t itemModified = 0;  // full-precision NTFS time, used before itemDate/itemTime when set
  // The item fields for a copy of the one file `item`: deleted, compressed, date and time.
  void setItem(const FolderItem& item);

  // What the command counted, for its result.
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
  // Devices, FIFOs and sockets met: they hold no data and are not copied (a note, not damage).
  uint32_t otherItems = 0;
  // The destination became full: the walk goes on without writing, counting the files it
  // would have tried, so that the result can say how many were not.
  bool destinationFull = false;
  uint32_t notTried = 0;

  // The files handed over. Small files of a folder copy are gathered whole and made by writer
  // threads (NewFileWriter) while the walk reads on. A file is handed over only where its name
  // cannot meet an existing entry: in long-name mode inside a folder this command made (the
  // command's names there are distinct), in DOS mode once the lookup found no such entry and no
  // file handed over in this folder took the name.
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

// What a copy says when the destination cannot take more.
inline constexpr char kDestinationFullMessage[] = "Destination is full.";

// "NAME: 8 sectors could not be read and are zeros." (`name` as given).
std::string unreadSectorsNote(const std::string& name, uint64_t sectors);

// What a command's counters say besides its summary, one short sentence each: the files with
// sectors that could not be read (the last one's note, or their number), the folders too deep
// to enter, the devices, FIFOs and sockets not copied, and the files not tried once the
// destination was full.
std::vector<DynString> copyNotes(const CopyCommand& command);

}  // namespace kv
