// The windowed image started from the Drives list (Ctrl+I) and the MBR backup (Ctrl+B): the
// destination dialog, the Wait window with its bar, the questions and the messages over the
// imaging engine and the backup writer.
#pragma once

#include <cstdint>
#include <optional>

#include "base/dyn_string.h"
#include "disk/sector_source.h"
#include "imaging/disk_image.h"
#include "imaging/mbr_backup.h"
#include "ui/screen.h"

namespace kv {

// Asks where the image goes: the destination dialog with the proposed name, editable, over the
// drives of dosDriveMask. Returns the full DOS path, or "" when the user cancels. Tests put a
// scripted answer here.
extern DynString (*chooseImageDestination)(const DynString& name, bool nameEditable);

// The windows of one image. The message that ends it waits for a key, so it is kept until the
// engine has let held signals through again and shown by showOutcome.
class ImageScreen final : public ImageReporter {
 public:
  // barStep: sectors between redraws of the bar; readError: the start of the read error's
  // message ("Error reading physical sector"), which the sector number ends.
  ImageScreen(uint32_t barStep, const char* readError) : barStep_(barStep), readError_(readError) {}
  bool askReplace(const DynString& path) override;
  void begin(const DynString& path, uint64_t total) override;
  void writing() override {}
  void progress(uint64_t s, uint64_t total) override;
  void progressRun(uint64_t first, uint64_t last, uint64_t total) override;
  void pieceDone(const DynString&, const DynString&) override {}
  bool unreadableSector(uint64_t) override { return false; }
  bool escapePressed() override;
  void finished(const ImageResult& result) override;
  // Shows the message of the end, if any, over the Wait window.
  void showOutcome();

 private:
  uint32_t barStep_;
  const char* readError_;
  DynString path_;
  std::optional<TextWindow> window_;
  DynString title_;
  DynString text_;
};

// Image of hard disk `driveIndex` (2 to 5; other indexes do nothing): totalSectors physical
// sectors from sector 0, read through readPhysicalSector.
void createDiskImage(uint8_t driveIndex, uint64_t totalSectors);
// Image of a drive read through `source`: letterIndex 0 (A:) to 25 (Z:), or above 25 for a drive
// without a letter (a found partition); totalSectors the drive's sector count.
void createDriveImage(SectorSource& source, uint8_t letterIndex, uint64_t totalSectors);

// The progress window, the questions and the result window of the MBR backup.
class MbrBackupScreen final : public MbrBackupReporter {
 public:
  void begin(const DynString& path) override;
  void end() override { window_.reset(); }
  bool askReplace(const DynString& path) override;
  bool askWriteOnExaminedDisk() override;
  void tellError(const DynString& message) override;
  void saved(const DynString& path) override;

 private:
  std::optional<TextWindow> window_;
};

// Ctrl+B on a hard disk: writeMbrBackup with the windows above.
bool backupMbr(uint8_t driveIndex);

}  // namespace kv
