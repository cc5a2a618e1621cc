// The backup of a hard disk's partitioning onto the floppy: "A:\HDD8?h.MBR" holding the drive
// record, the master boot record, the boot sector of every primary volume and, for every
// extended partition, each extended boot record ("T" records) followed by the boot sectors of
// the logical volumes it lists ("B" records). A later run can use the file in place of the
// disk's own records (-restoreMBR=N).
#pragma once

#include <cstdint>
#include <vector>

#include "base/constants.h"
#include "base/dyn_string.h"

namespace kv {

// Record tags and sizes of the backup file.
inline constexpr uint8_t kBackupEbrTag = 0x54;   // "T"
inline constexpr uint8_t kBackupBootTag = 0x42;  // "B"
inline constexpr int kBackupEbrRecordSize = 1 + 4 + 64;
inline constexpr int kBackupBootRecordSize = 1 + 4 + kSectorSize;

// "A:\HDD" + the two hexadecimal digits of the disk's BIOS number + "h.MBR".
DynString mbrBackupName(uint8_t driveIndex);

// Why building a backup failed.
enum class BackupBuild : uint8_t { ok, readFailed };

// The whole backup of hard disk `driveIndex` (2 to 5) as it is written to the file; a disk whose
// MBR holds a protective entry adds its GPT records (disk/backup_loader.h) at the end. Primary
// volumes and extended chains follow the partition table of the master boot record that is
// written, so that the file reads back as written. An extended chain stops before an extended
// boot record that it has already visited (a loop) and after kMaxExtendedChainLength records.
BackupBuild buildMbrBackup(uint8_t driveIndex, std::vector<uint8_t>& out);

// What writing the backup shows and asks: its windows implement it (imaging/image_screen.h).
class MbrBackupReporter {
 public:
  virtual ~MbrBackupReporter() = default;
  // The backup to path starts; end closes what begin opened, before saved or after a failure.
  virtual void begin(const DynString& path) = 0;
  virtual void end() = 0;
  // The file exists: true replaces it.
  virtual bool askReplace(const DynString& path) = 0;
  // The folder of the backup lies on a disk being examined: true writes there anyway.
  virtual bool askWriteOnExaminedDisk() = 0;
  virtual void tellError(const DynString& message) = 0;
  // The backup is in the file at path.
  virtual void saved(const DynString& path) = 0;
};

// Writes the backup file of hard disk `driveIndex`, asking before it replaces one, and before
// anything is written when its folder lies on a disk being examined. True when it finished or
// the user declined to replace an existing file or to write on the examined disk; false when it failed (the caller
// then says "Current MBR has not been saved."). A failure never leaves a partial file behind.
bool writeMbrBackup(uint8_t driveIndex, MbrBackupReporter& reporter);

}  // namespace kv
