// The windows of the copy engine: the progress box of the file being written, the Wait box of a
// folder walk, the questions and the messages, drawn at the places the file panel uses.
#pragma once

#include <cstdint>
#include <optional>

#include "recovery/copy_engine.h"
#include "ui/screen.h"

namespace kv {

class CopyScreen final : public CopyReporter {
 public:
  void beginScan() override;
  void endScan() override;
  void beginFolder(const DynString& path) override;
  void endFolder() override;
  void beginFile(const DynString& path, bool deleted) override;
  void progress(uint64_t done, uint64_t total) override;
  void endFile() override;
  bool escapePressed() override;
  bool askReplaceFile(const DynString& path) override;
  FolderReplace askReplaceFolder(const DynString& path) override;
  bool askContinueAfterError(const DynString& message) override;
  DamagedChoice askDamagedFile(const DynString& path) override;
  DamagedChoice askLostFile(const DynString& path, const char* reason) override;
  void tellError(const DynString& message) override;
  void tell(const DynString& message) override;
  void unreadSectors(const CopyCommand& command, const DynString& path,
                     uint64_t sectors) override;
  void folderTooDeep(const DynString&) override {}
  void aboutPath(const DynString&) override {}
  void result(const CopyCommand& command) override;

 private:
  std::optional<TextWindow> scan_;
  std::optional<TextWindow> folder_;
  std::optional<TextWindow> file_;
  // The cells of the bar as last drawn (-1: not yet in this file's box); the bar is redrawn only
  // when they change, not for every sector.
  int barFilled_ = -1;
};

// copyFile and copyFolder with the windows above.
uint16_t copyFile(CopyCommand& command, FileSystem& fs, uint64_t size, const DynString& path);
void copyFolder(CopyCommand& command, FileSystem& fs, uint16_t index, const DynString& path);
void copyFolder(FileSystem& fs, uint16_t index, const DynString& path);

}  // namespace kv
