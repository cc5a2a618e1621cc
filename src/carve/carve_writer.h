// Writes carved files into the destination the user chose, through the DOS services and the
// copy's writer threads: a folder per type, names from the contents (carve_names.h) with " (n)"
// for twins, times from the same metadata; every file whole under a temporary name first and
// never over an existing one. Counts what it wrote per type and outcome.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "carve/carve_engine.h"
#include "platform/dos_host.h"

namespace kv {

struct CarvedEntry {
  std::string path;  // below the destination, "jpg/2025-08-09 03-15-08 CX-100.jpg"
  std::string type;
  uint64_t firstSector = 0;
  uint64_t size = 0;
  bool complete = false;
  bool fragmented = false;
  bool written = false;
};

struct CarveTypeCount {
  uint64_t complete = 0;
  uint64_t partial = 0;
};

struct CarveTally {
  std::map<std::string, CarveTypeCount> byType;  // of the files written
  std::vector<CarvedEntry> files;                // every file handed over, in that order
  uint64_t failed = 0;                           // files that could not be written
  bool full = false;                             // the destination became full
};

class CarveWriter {
 public:
  // Files go into folders below `destination`, a DOS path such as "C:" (long-name paths).
  explicit CarveWriter(std::string destination);
  ~CarveWriter();
  CarveWriter(const CarveWriter&) = delete;
  CarveWriter& operator=(const CarveWriter&) = delete;

  // Writes (or hands over to a writer thread) one file; false once the destination is full.
  bool write(const CarvedFile& file, CarveBytes& bytes);
  // Waits for every handed-over file; the tally is final after it.
  void finish();
  const CarveTally& tally() const { return tally_; }

  // Files up to this size are gathered whole and made by the writer threads.
  static constexpr uint64_t kHandOverBytes = 4u << 20;

 private:
  std::string folderFor(const std::string& type);
  std::string freeName(const std::string& folder, const std::string& base);
  bool writeHere(size_t entry, CarveBytes* bytes, const std::vector<uint8_t>* data, int64_t time);
  void collect(bool wait);
  void counted(size_t entry);

  std::string destination_;
  std::optional<LongNamePaths> longNames_;
  std::map<std::string, std::string> folders_;         // type -> DOS folder path
  std::map<std::string, std::set<std::string>> given_;  // DOS folder -> names given
  std::vector<int64_t> times_;                         // of each entry, for a retry
  CarveTally tally_;
  bool handedAny_ = false;
};

}  // namespace kv
