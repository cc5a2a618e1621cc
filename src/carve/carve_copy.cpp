#include "carve/carve_copy.h"

#include <map>
#include <optional>

#include "carve/carve_names.h"
#include "carve/source_input.h"
#include "platform/dos_files.h"
#include "recovery/copy_engine.h"
#include "recovery/long_name.h"

namespace kv {

namespace {

// Seconds from 1601-01-01 (NTFS time) to 1970-01-01.
constexpr uint64_t kSecondsBefore1970 = 11644473600;
constexpr uint64_t kNtfsUnitsPerSecond = 10000000;

class CopyingReporter final : public CarveReporter {
 public:
  CopyingReporter(SectorSource& source, CopyCommand& command, const DynString& chosen,
                  CopyReporter& copy, CarveProgress& shown)
      : source_(source), command_(command), chosen_(chosen), copy_(copy), shown_(shown) {}

  void progress(uint64_t done, uint64_t total) override { shown_.progress(done, total, tally_); }
  bool stopRequested() override { return stopped_ || shown_.stopRequested(); }

  bool fileCarved(const CarvedFile& file, CarveBytes&) override {
    if (stopped_ || command_.destinationFull) return false;
    CarvedEntry e;
    e.type = std::string(file.extension);
    e.firstSector = file.firstSector();
    e.size = file.length;
    e.complete = file.complete;
    e.fragmented = file.pieces.size() > 1;
    command_.seen += 1;
    TypeFolder* folder = folderFor(e.type);
    if (folder == nullptr) {
      tally_.files.push_back(std::move(e));
      paths_.emplace_back();
      return true;
    }
    const std::string name = freeName(*folder, carvedFileName(file));
    e.path = e.type + "/" + name;
    tally_.files.push_back(std::move(e));
    paths_.push_back(DynString(folder->path).append('\\').append(std::string_view(name)));
    const DynString& path = paths_.back();

    // The type's folder as the walk would stand in it, so that small files of a folder this
    // carving made go to the writer threads.
    command_.destination = folder->path;
    command_.levels.assign(1, CopyCommand::Level{chosen_.length(), folder->fresh, 0, 0, 0});
    command_.itemHasTime = file.meta.time > 0;
    command_.itemModified =
        command_.itemHasTime
            ? (static_cast<uint64_t>(file.meta.time) + kSecondsBefore1970) * kNtfsUnitsPerSecond
            : 0;
    SectorRunsSource bytes(source_, file.runs, file.length);
    if (copyFile(command_, bytes, path, copy_) == 0) stopped_ = true;
    return !stopped_ && !command_.destinationFull;
  }

  // Once every file is made: which stand at their paths, counted per type and outcome.
  CarveTally finish() {
    for (size_t i = 0; i < tally_.files.size(); ++i) {
      CarvedEntry& e = tally_.files[i];
      e.written = !paths_[i].empty() && dosFileExists(paths_[i]);
      if (!e.written) {
        tally_.failed++;
        continue;
      }
      CarveTypeCount& c = tally_.byType[e.type];
      (e.complete ? c.complete : c.partial)++;
    }
    tally_.full = command_.destinationFull;
    return tally_;
  }

 private:
  struct TypeFolder {
    DynString path;
    bool fresh = false;  // made by this carving
    FolderNames names;
  };

  // The name from the contents, numbered within the carving where two share one, and past
  // what a folder this carving did not make holds already: a found file never takes the place
  // of another, nor is left out for one.
  std::string freeName(TypeFolder& folder, const std::string& base) {
    for (;;) {
      std::string name = folder.names.claim(base);
      if (folder.fresh) return name;
      DynString path = DynString(folder.path).append('\\').append(std::string_view(name));
      if (dosEntryAt(path).kind == int21::EntryInfo::none) return name;
    }
  }

  TypeFolder* folderFor(const std::string& type) {
    auto it = folders_.find(type);
    if (it == folders_.end()) {
      std::optional<TypeFolder> made;
      DynString path = DynString(chosen_).append('\\').append(std::string_view(type));
      const FolderMade outcome = dosMakeOrFindFolder(path);
      if (outcome != FolderMade::failed)
        made = TypeFolder{path, command_.chosenFresh || outcome == FolderMade::made, {}};
      it = folders_.emplace(type, std::move(made)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  SectorSource& source_;
  CopyCommand& command_;
  const DynString& chosen_;
  CopyReporter& copy_;
  CarveProgress& shown_;
  std::map<std::string, std::optional<TypeFolder>> folders_;
  CarveTally tally_;
  std::vector<DynString> paths_;  // each file's DOS path, empty when its folder failed
  bool stopped_ = false;
};

}  // namespace

CarveRun carveIntoFolder(SectorSource& source, std::span<const SectorRun> area,
                         const CarveOptions& options, const DynString& folder,
                         CopyReporter& copyReporter, CarveProgress& progress) {
  CarveRun run;
  DynString chosen = folder;
  while (!chosen.empty() && chosen.view().back() == '\\') chosen.resize(static_cast<uint16_t>(chosen.length() - 1));
  CopyCommand command;
  // Names from the contents are UTF-8: long-name paths whatever the copy dialog last showed.
  command.nameMode = NameMode::longNames;
  command.folderMode = true;
  LongNamePaths pathNames(true);
  HandedFilesScope handed(command);
  // Names are numbered past the files already there, so nothing carved meets one.
  if (!openChosenFolder(command, chosen, copyReporter, [] { return false; }))
    return run;
  run.opened = true;
  CopyingReporter reporter(source, command, chosen, copyReporter, progress);
  SectorSourceCarveInput input(source);
  run.result = carveArea(input, area, options, reporter);
  finishHandedFiles(command, copyReporter);
  run.tally = reporter.finish();
  progress.done();
  command.levels.clear();
  command.destination = chosen;
  copyReporter.result(command);
  return run;
}

}  // namespace kv
