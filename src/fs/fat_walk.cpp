// Walking a folder tree depth first (for copying folders), searching the whole volume, and the
// census of the first clusters deleted entries claim.
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "fs/fat_file_system.h"

namespace kv {

// One depth-first traversal below a start folder, entry by entry, following each folder's
// chain. The walk (end-of-folder notices, short names), the search of subfolders (paths,
// long names, no notices) and the census (each entry to an observer, nothing else) differ in a
// few steps only.
class FatTreeWalker {
 public:
  enum class Mode { walk, search, census };
  // The census's observer: a short entry, and whether it lies in a deleted folder.
  using EntryObserver = std::function<void(DirEntry, bool inDeletedFolder)>;

  FatTreeWalker(FatFileSystem& fs, Mode mode) : fs_(fs), mode_(mode) {
    // Every cluster a sound tree holds is visited about once; a crafted tree that links
    // folders into each other more than that many times is cut short.
    budget_ = 4ull * (static_cast<uint64_t>(fs.params.clusterCount()) + 2);
  }

  void setWalkCallback(const WalkCallback* cb) { walk_ = cb; }
  void setSearchCallback(const SearchCallback* cb) { search_ = cb; }
  void setEntryObserver(const EntryObserver* observer) { observer_ = observer; }

  // Runs below `ref` with `path` as the path of its entries (`deleted`: the folder is deleted);
  // false when a callback stopped.
  bool run(uint32_t ref, const DynString& path, bool deleted = false,
           const std::string& longPath = std::string()) {
    if (!entered_.insert(ref).second) return true;
    levels_.clear();
    paths_.clear();
    paths_.push_back(path);
    longPaths_.clear();
    longPaths_.push_back(longPath);
    levels_.push_back({ref, ref, 2, 0});
    levels_.back().chain.insert(ref);
    levels_.back().deleted = deleted;
    longName_.clear();
    while (!levels_.empty()) {
      if (budget_ == 0) return true;
      Step step = visitEntry();
      if (step == Step::stop) return false;
      if (step == Step::entered) continue;
      if (!advance()) return false;
    }
    return true;
  }

 private:
  struct Level {
    uint32_t ref;       // first cluster of the folder
    uint32_t cluster;   // cluster being read
    uint32_t index;     // entry index within that cluster
    uint32_t steps;     // clusters followed in this folder's chain
    // The folder sector the level is in, kept per level so that coming back from a sub-folder
    // reads nothing again.
    SectorBuffer sector{};
    uint32_t sectorNumber = 0;
    bool sectorValid = false;
    // Clusters of this folder's chain read so far: a chain that comes back to one of them
    // would list the same entries again and again, so the folder ends there.
    std::unordered_set<uint32_t> chain{};
    bool deleted = false;  // the folder, or one it lies in, is deleted
  };
  enum class Step { next, entered, stop, skipCluster };

  bool endNotice() {
    if (mode_ != Mode::walk) return true;
    return (*walk_)(1, 0, 0, 0, 0, DynString()) != 0;
  }

  bool readEntrySector(Level& level, uint32_t sector) {
    if (level.sectorValid && level.sectorNumber == sector) return true;
    level.sectorValid = fs_.readVolumeSector(sector, level.sector);
    level.sectorNumber = sector;
    return level.sectorValid;
  }

  bool isAncestor(uint32_t ref) const {
    for (const Level& l : levels_)
      if (l.ref == ref) return true;
    return false;
  }

  // True when a folder entry's content may be entered. The folder test (as isFolderIntact
  // makes it) reads the folder's first sector into `first`, where the walk then starts.
  bool canEnter(uint32_t ref, Level& first) {
    if (levels_.size() >= kMaxFolderDepth) return false;
    // A folder outside the data area, or one that contains its own ancestor, is not entered.
    if (!fs_.isDataCluster(ref) || isAncestor(ref)) return false;
    // A folder has one entry in one parent; a second entry naming a folder already walked is
    // damage (cross-linked entries), and entering it again would let a few sectors of entries
    // that name each level many times multiply the walk without end.
    if (entered_.count(ref)) return false;
    // An unreadable first sector is not taken as proof of damage.
    bool enter = !readEntrySector(first, fs_.clusterToSector(ref)) ||
                 FatFileSystem::startsLikeFolder(first.sector);
    if (enter) {
      entered_.insert(ref);
      first.chain.insert(ref);
    }
    return enter;
  }

  Step visitEntry() {
    Level& top = levels_.back();
    uint32_t sector = fs_.clusterToSector(top.cluster) + top.index / kDirEntriesPerSector;
    if (!readEntrySector(top, sector)) return Step::next;  // an unreadable sector skips the entry
    DirEntry e(top.sector.data() + (top.index % kDirEntriesPerSector) * kDirEntrySize,
               kDirEntrySize);
    // The search ends a cluster at an entry that was never used. Any other entry with attribute
    // byte 0 is an ordinary file without the archive bit, and is reported like the panel lists it.
    if (mode_ == Mode::search && isEndEntry(e)) {
      skipRestOfCluster();
      return Step::next;
    }
    switch (classifyDirEntry(e)) {
      case DirEntryKind::longName:
        longName_.add(e);
        return Step::next;
      case DirEntryKind::volumeLabel:
      case DirEntryKind::unused:
        return Step::next;
      case DirEntryKind::shortEntry:
        break;
    }
    const EntryNaming naming = nameEntry(e, longName_);
    DynString shortName = shortEntryName(e, naming.firstChar);
    bool folder = isFolderEntry(e);
    uint32_t ref = entryCluster(e);
    uint16_t result = 1;
    std::string ownName;  // a folder's name in the search's long path
    if (mode_ == Mode::walk) {
      fs_.walkItem_ = folderItemFromEntry(e, longName_, naming,
                                          entryPosition(sector, top.index % kDirEntriesPerSector));
      fs_.walkItemBeyondDepth_ = folder && levels_.size() >= kMaxFolderDepth;
      result = (*walk_)(folder ? 1 : 0, ref, entrySize(e), isDeletedEntry(e) ? 1 : 0, 0,
                        shortName);
    } else if (mode_ == Mode::search) {
      DynString longName = naming.ownLongName ? longName_.full() : DynString();
      const DynString name =
          fs_.searchName(naming.ownLongName ? longName_.unicode() : std::u16string(),
                         longName.empty() ? shortName : longName);
      if (folder)
        ownName = FileSystem::utf8Name(naming.ownLongName ? longName_.unicode() : std::u16string(),
                                       longName.empty() ? shortName : longName);
      fs_.searchLongPath_ = longPaths_.back();
      result = (*search_)(255, folder ? 1 : 0, top.ref, isDeletedEntry(e) ? 1 : 0, entrySize(e),
                          le16(e, kDirTime), le16(e, kDirDate), name, paths_.back());
    } else {
      (*observer_)(e, top.deleted);
    }
    longName_.clear();
    if (result == 0) return Step::stop;
    if (!folder) return Step::next;
    Level next{ref, ref, 2, 0};
    next.deleted = top.deleted || isDeletedEntry(e);
    if (canEnter(ref, next)) {
      levels_.push_back(next);
      paths_.push_back(paths_.back() + shortName + "\\");
      longPaths_.push_back(longPaths_.back() + ownName + "\\");
      --budget_;
      return Step::entered;
    }
    return endNotice() ? Step::next : Step::stop;
  }

  void skipRestOfCluster() { levels_.back().index = fs_.params.entriesPerCluster() - 1; }

  // Moves to the next entry; a folder whose chain ends sends its notice and returns to its
  // parent, which moves on by the same step.
  bool advance() {
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (++top.index < fs_.params.entriesPerCluster()) return true;
      uint32_t next = fs_.followChain(top.cluster);
      // A chain longer than the volume has clusters loops: it ends like an unreadable FAT.
      if (!isChainEnd(next) && ++top.steps <= fs_.params.clusterCount() && budget_ > 0 &&
          top.chain.insert(next).second) {
        --budget_;
        top.cluster = next;
        top.index = 0;
        return true;
      }
      if (!endNotice()) return false;
      levels_.pop_back();
      paths_.pop_back();
      longPaths_.pop_back();
    }
    return true;
  }

  FatFileSystem& fs_;
  Mode mode_;
  const WalkCallback* walk_ = nullptr;
  const SearchCallback* search_ = nullptr;
  const EntryObserver* observer_ = nullptr;
  std::vector<Level> levels_;
  std::vector<DynString> paths_;
  std::vector<std::string> longPaths_;  // paths_ with the volume's own names, for the search
  LongNameBuffer longName_;
  uint64_t budget_ = 0;
  std::unordered_set<uint32_t> entered_;  // first clusters of the folders walked so far
};

void FatFileSystem::walkFolderTree(uint32_t ref, const WalkCallback& callback) {
  if (!callback || !isDataCluster(ref) || isFolderIntact(ref) == 0) return;
  FatTreeWalker walker(*this, FatTreeWalker::Mode::walk);
  walker.setWalkCallback(&callback);
  walker.run(ref, DynString());
}

bool FatFileSystem::searchBelow(uint32_t ref, const DynString& path,
                                const SearchCallback& callback) {
  if (!callback || !isDataCluster(ref) || isFolderIntact(ref) == 0) return true;
  FatTreeWalker walker(*this, FatTreeWalker::Mode::search);
  walker.setSearchCallback(&callback);
  return walker.run(ref, path);
}

void FatFileSystem::searchVolume(const SearchCallback& callback) { searchFrom(true, callback); }

void Fat32FileSystem::searchVolume(const SearchCallback& callback) {
  searchFrom(false, callback);
}

void FatFileSystem::forEachRootEntry(bool fixedRoot, const RootEntryVisit& visit) {
  SectorBuffer s;
  uint32_t loadedSector = 0;
  bool loaded = false;
  // False when the visit ended the root; an unreadable sector's entries are passed over.
  auto at = [&](uint32_t sector, uint32_t i) {
    if (!loaded || loadedSector != sector) {
      loaded = readVolumeSector(sector, s);
      loadedSector = sector;
    }
    return !loaded || visit(DirEntry(s.data() + i * kDirEntrySize, kDirEntrySize));
  };
  if (fixedRoot) {
    for (uint32_t i = 0; i < params.rootEntries; ++i)
      if (!at(params.rootStart() + i / kDirEntriesPerSector, i % kDirEntriesPerSector)) return;
    return;
  }
  uint32_t cluster = params.rootCluster;
  std::unordered_set<uint32_t> seen;  // a root chain that loops ends where it comes back
  while (isDataCluster(cluster) && seen.insert(cluster).second) {
    for (uint32_t i = 0; i < params.entriesPerCluster(); ++i)
      if (!at(static_cast<uint32_t>(clusterToSector(cluster)) + i / kDirEntriesPerSector,
              i % kDirEntriesPerSector))
        return;
    uint32_t next = followChain(cluster);
    if (isChainEnd(next)) return;
    cluster = next;
  }
}

void FatFileSystem::searchFrom(bool fixedRoot, const SearchCallback& callback) {
  if (!callback) return;
  FatTreeWalker walker(*this, FatTreeWalker::Mode::search);
  walker.setSearchCallback(&callback);
  LongNameBuffer longName;
  forEachRootEntry(fixedRoot, [&](DirEntry e) -> bool {
    if (isEndEntry(e)) return false;  // ends the root, and the search
    switch (classifyDirEntry(e)) {
      case DirEntryKind::longName:
        longName.add(e);
        return true;
      case DirEntryKind::volumeLabel:
      case DirEntryKind::unused:
        return true;
      case DirEntryKind::shortEntry:
        break;
    }
    const EntryNaming naming = nameEntry(e, longName);
    DynString shortName = shortEntryName(e, naming.firstChar);
    DynString name = naming.ownLongName ? longName.full() : DynString();
    if (name.empty()) name = shortName;
    name = searchName(naming.ownLongName ? longName.unicode() : std::u16string(), name);
    bool folder = isFolderEntry(e);
    const std::string ownName =
        folder ? utf8Name(naming.ownLongName ? longName.unicode() : std::u16string(),
                          naming.ownLongName ? longName.full() : shortName)
               : std::string();
    longName.clear();
    searchLongPath_.clear();
    if (callback(255, folder ? 1 : 0, 0, isDeletedEntry(e) ? 1 : 0, entrySize(e),
                 le16(e, kDirTime), le16(e, kDirDate), name, DynString()) == 0)
      return false;
    if (!folder) return true;
    uint32_t ref = entryCluster(e);
    if (!isDataCluster(ref) || isFolderIntact(ref) == 0) return true;
    return walker.run(ref, shortName + "\\", false, ownName + "\\");
  });
}

uint32_t FatFileSystem::deletedClaims(uint32_t cluster) {
  if (!claimsCounted_) {
    claimsCounted_ = true;
    // Every short entry of the volume the walk reaches, the root's and those below it, as the
    // panel lists them: E5h entries, and every entry of a deleted folder but "." and "..".
    auto note = [this](DirEntry e, bool inDeletedFolder) {
      const uint32_t first = entryCluster(e);
      if ((inDeletedFolder || isDeletedEntry(e)) && isDataCluster(first)) ++claims_[first];
    };
    const FatTreeWalker::EntryObserver observer = note;
    FatTreeWalker walker(*this, FatTreeWalker::Mode::census);
    walker.setEntryObserver(&observer);
    forEachRootEntry(hasFixedRoot(), [&](DirEntry e) -> bool {
      if (classifyDirEntry(e) != DirEntryKind::shortEntry) return true;
      note(e, false);
      const uint32_t ref = entryCluster(e);
      if (isFolderEntry(e) && isDataCluster(ref) && isFolderIntact(ref) != 0)
        walker.run(ref, DynString(), isDeletedEntry(e));
      return true;
    });
  }
  auto it = claims_.find(cluster);
  return it == claims_.end() ? 0 : it->second;
}

}  // namespace kv
