// Carved files written as a copy: one CopyCommand for a carving, and for each file found a
// SectorRunsSource over the carved source handed to copyFile, so that the temporary name and the
// rename, times, the examined-disk rules, the writer threads, a full destination and the result
// are the copy engine's own. Each file goes into a folder of its type below the chosen one under
// the name its contents give (carve_names.h), numbered where two of the carving share one or a
// file of that name is there already.
// What the copy reports goes to a CopyReporter; the counts per type and outcome are kept here.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/dyn_string.h"
#include "carve/carve_engine.h"
#include "disk/sector_source.h"
#include "recovery/copy_reporter.h"

namespace kv {

struct CarvedEntry {
  std::string path;  // below the destination, "jpg/2025-08-09 03-15-08 CX-100.jpg"
  std::string type;
  uint64_t firstSector = 0;
  uint64_t size = 0;
  bool complete = false;
  bool fragmented = false;
  bool written = false;  // it stands at its path once the carving is over
};

struct CarveTypeCount {
  uint64_t complete = 0;
  uint64_t partial = 0;
};

struct CarveTally {
  std::map<std::string, CarveTypeCount> byType;  // of the files written
  std::vector<CarvedEntry> files;                // every file found, in that order
  uint64_t failed = 0;                           // files that could not be written
  bool full = false;                             // the destination became full
};

// What a carving shows while it reads.
class CarveProgress {
 public:
  virtual ~CarveProgress() = default;
  // How far the reading has come, in bytes of the area, and what was found so far (the files
  // handed to the copy; `written` is told at the end).
  virtual void progress(uint64_t done, uint64_t total, const CarveTally& tally) {
    (void)done;
    (void)total;
    (void)tally;
  }
  // Asked between reads; true ends the carving, and what was written stays.
  virtual bool stopRequested() { return false; }
  // The reading is over and every file made; the copy's result comes next.
  virtual void done() {}
};

struct CarveRun {
  CarveResult result;
  CarveTally tally;
  bool opened = false;  // the chosen folder could be used (else nothing was read)
};

// Carves `area` (runs of `source`'s sectors) into the chosen folder `folder`, a long-name DOS
// path: the folder is opened as a copy's (refused on a disk being examined, made when missing),
// then every file found is copied, and the command's result goes to `copyReporter` last.
CarveRun carveIntoFolder(SectorSource& source, std::span<const SectorRun> area,
                         const CarveOptions& options, const DynString& folder,
                         CopyReporter& copyReporter, CarveProgress& progress);

}  // namespace kv
