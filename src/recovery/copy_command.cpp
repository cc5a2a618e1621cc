#include "recovery/copy_command.h"

#include "fs/file_system.h"

namespace kv {

namespace {

// The copy dialog's name mode, which every command takes when it is made.
NameMode rememberedNameMode = NameMode::longNames;
bool rememberedLinks = true;

}  // namespace

void setCopyNameMode(NameMode mode) { rememberedNameMode = mode; }
NameMode copyNameMode() { return rememberedNameMode; }
void setCopyLinks(bool on) { rememberedLinks = on; }
bool copyLinks() { return rememberedLinks; }

void CopyCommand::setItem(const FolderItem& item) {
  itemDeleted = (item.attributes & kAttrDeleted) != 0;
  itemCompressed = (item.attributes & kAttrCompressed) != 0;
  itemHasTime = true;
  itemDate = item.date;
  itemTime = item.time;
  itemModified = item.modified;
}

std::string unreadSectorsNote(const std::string& name, uint64_t sectors) {
  return name + ": " + std::to_string(sectors) +
         (sectors == 1 ? " sector could not be read and is zeros."
                       : " sectors could not be read and are zeros.");
}

std::vector<DynString> copyNotes(const CopyCommand& command) {
  std::vector<DynString> notes;
  if (command.zeroFilled == 1)
    notes.push_back(command.lastZeroFilled);
  else if (command.zeroFilled > 1)
    notes.push_back(DynString::fromNumber(command.zeroFilled, 0)
                        .append(" files have unreadable sectors, written as zeros."));
  if (command.tooDeep > 0)
    notes.push_back(DynString::fromNumber(command.tooDeep, 0)
                        .append(command.tooDeep == 1 ? " folder is" : " folders are")
                        .append(" deeper than ")
                        .append(DynString::fromNumber(kMaxFolderDepth, 0))
                        .append(" folders; not entered."));
  if (command.otherItems > 0)
    notes.push_back(DynString::fromNumber(command.otherItems, 0)
                        .append(command.otherItems == 1 ? " device, FIFO or socket was"
                                                        : " devices, FIFOs or sockets were")
                        .append(" not copied: they hold no data."));
  if (command.destinationFull)
    notes.push_back(DynString("Destination full: ")
                        .append(DynString::fromNumber(command.notTried, 0))
                        .append(command.notTried == 1 ? " file was" : " files were")
                        .append(" not tried."));
  return notes;
}

}  // namespace kv
