// NTFS folders without indexes: a listing, walk or search is a scan of all file records, keeping
// those whose file name names the wanted folder as parent. Once a scan has stored every record,
// listings step through the scan cache's child index instead, and walks always do.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "fs/ntfs_file_system.h"
#include "fs/ntfs_names.h"

namespace kv {

namespace {

// Lost parents above this are not collected in the unassigned folder.
constexpr uint32_t kMaxLostParent = 65536;

// Special rows start as 60 space bytes, so the fields they do not name hold spaces.
FolderItem spaceRow() {
  FolderItem row;  // both names already spaces
  row.attributes = ' ';
  row.time = 0x2020;
  row.date = 0x2020;
  row.ref = 0x20202020;
  row.size = 0x20202020;
  return row;
}

void putText(std::span<uint8_t> field, const char* text) {
  for (size_t i = 0; text[i] != 0 && i < field.size(); ++i) field[i] = static_cast<uint8_t>(text[i]);
}

FolderItem unassignedRow() {
  FolderItem row = spaceRow();
  row.attributes = kAttrFolder | kAttrDeleted;
  row.ref = kNtfsUnassignedRef;
  putText(row.longName, "!!! UNASSIGNED !!!");
  return row;
}

FolderItem currentFolderRow() {
  FolderItem row = spaceRow();
  row.shortName[0] = '.';
  row.attributes = kAttrFolder;
  row.ref = 0;
  row.longName[0] = '.';
  return row;
}

FolderItem parentFolderRow(uint32_t parent) {
  FolderItem row = spaceRow();
  putText(row.shortName, "..");
  row.attributes = kAttrFolder;
  row.ref = parent;
  putText(row.longName, "..");
  return row;
}

FolderItem lostParentRow(uint32_t parent) {
  FolderItem row;  // spaces in both names, zeros elsewhere
  DynString hex = DynString::fromHex32(parent);
  std::string digits = hex.str().substr(0, 4) + hex.str().substr(5, 4);
  putText(row.shortName, (digits + "$$$").c_str());
  row.attributes = kAttrFolder | kAttrDeleted;
  row.ref = parent;
  putText(row.longName, ("ParentID = 0x" + digits).c_str());
  return row;
}

DynString shortNameText(const std::array<uint8_t, kShortNameLength>& shortName) {
  DynString base(std::string_view(reinterpret_cast<const char*>(shortName.data()), 8));
  DynString ext(std::string_view(reinterpret_cast<const char*>(shortName.data()) + 8, 3));
  base.trim();
  ext.trim();
  if (!ext.empty()) base.append('.').append(ext);
  return base;
}

using ShortNames = std::set<std::array<uint8_t, kShortNameLength>>;

// The item with the short alias its folder gives it in place of its own 8.3 name.
FolderItem withAlias(const ScannedRecord& r) {
  FolderItem it = r.item();
  std::string name(reinterpret_cast<const char*>(it.longName.data()), it.longName.size());
  name.erase(name.find_last_not_of(' ') + 1);
  it.shortName = makeShortAlias(name, it.ref);
  return it;
}

// The item as its folder shows it, the folder's short names so far in `seen`: a short name that
// is the long name's own 8.3 form and that an earlier item already holds (two names that differ
// only in case) becomes the generated alias, unique by its record number.
FolderItem folderItem(const ScannedRecord& r, ShortNames& seen) {
  if (!seen.insert(r.shortName).second && r.ownShort) {
    FolderItem it = withAlias(r);
    seen.insert(it.shortName);
    return it;
  }
  return r.item();
}

// Number of matching records on the pages before `page`, page 0 holding `specials` rows too.
uint32_t recordsBeforePage(uint16_t page, uint32_t specials) {
  if (page == 0) return 0;
  return (kListingPageSize - specials) + (static_cast<uint32_t>(page) - 1) * kListingPageSize;
}

}  // namespace

bool NtfsFileSystem::reportProgress(uint32_t record) {
  if (!scanProgress_) return true;
  uint32_t percent = record <= 0x1FFFFFF ? record * 100 / recordCount_
                                         : record / (recordCount_ / 100);
  return scanProgress_(static_cast<uint8_t>(percent)) != 0;
}

bool NtfsFileSystem::addPaged(const FolderItem& row, uint32_t& skip, uint8_t& status) {
  if (skip > 0) {
    --skip;
    return true;
  }
  if (listing.full()) {
    status = kFolderPageFull;
    return false;
  }
  listing.add(row);
  return true;
}

uint8_t NtfsFileSystem::scanChildren(uint32_t folder, uint32_t skip) {
  if (scanCache_.indexed()) return indexedChildren(folder, skip);
  uint8_t status = kFolderComplete;
  ShortNames seen;
  for (uint32_t i = kNtfsFirstUserRecord; i < recordCount_; ++i) {
    // A record naming itself as parent is never its own child.
    const ScannedRecord r = scanLink(i, folder);
    unreadable_ += r.unreadable;
    if (r.reads && r.parent == folder && i != folder) {
      if (!addPaged(folderItem(r, seen), skip, status)) return status;
    }
    if (!reportProgress(i)) return kFolderComplete;
  }
  // Every record is stored now: later pages and folders come from the child index.
  indexScanCache();
  return kFolderComplete;
}

void NtfsFileSystem::resolveChildren(uint32_t folder) {
  if (children_.known && children_.folder == folder) return;
  children_.known = false;
  children_.records.clear();
  children_.aliased.clear();
  ShortNames seen;
  for (uint32_t i = scanCache_.nextChild(folder, kNtfsFirstUserRecord - 1, recordCount_);
       i < recordCount_; i = scanCache_.nextChild(folder, i, recordCount_)) {
    // A record naming itself as parent is never its own child.
    const ScannedRecord r = scanLink(i, folder);
    if (!r.reads || r.parent != folder || i == folder) continue;
    children_.records.push_back(i);
    children_.aliased.push_back(folderItem(r, seen).shortName != r.shortName);
  }
  children_.folder = folder;
  children_.known = true;
}

uint8_t NtfsFileSystem::indexedChildren(uint32_t folder, uint32_t skip) {
  resolveChildren(folder);
  const std::vector<uint32_t>& records = children_.records;
  for (size_t k = skip; k < records.size(); ++k) {
    if (listing.full()) {
      // The scan would have stopped at this record, having met the unreadable ones before it.
      unreadable_ = scanCache_.unreadableFrom(kNtfsFirstUserRecord, records[k] + 1);
      return kFolderPageFull;
    }
    const ScannedRecord r = scanLink(records[k], folder);
    listing.add(children_.aliased[k] ? withAlias(r) : r.item());
  }
  unreadable_ = scanCache_.unreadableFrom(kNtfsFirstUserRecord);
  return kFolderComplete;
}

uint8_t NtfsFileSystem::readFolder(uint32_t ref, uint16_t page) {
  listing.clear();
  unreadable_ = 0;
  if (recordCount_ == 0) return kFolderComplete;
  if (ref == 0 || ref == kNtfsRootRecord) {
    if (page == 0) listing.add(unassignedRow());
    return scanChildren(kNtfsRootRecord, recordsBeforePage(page, 1));
  }
  // The special rows are known on every page, so later pages skip exactly the records that the
  // pages before them showed.
  const ScannedRecord self = scanRecord(ref);
  bool parentKnown = self.reads;
  uint32_t parent = self.parent;
  if (page == 0) {
    listing.add(currentFolderRow());
    if (parentKnown) listing.add(parentFolderRow(parent));
  }
  return scanChildren(ref, recordsBeforePage(page, parentKnown ? 2 : 1));
}

uint8_t NtfsFileSystem::readDeletedFolder(uint32_t ref, uint16_t page) {
  listing.clear();
  unreadable_ = 0;
  if (page == 0) listing.add(currentFolderRow());
  if (ref == 0) ref = kNtfsRootRecord;  // 0 stands for the root folder
  if (ref != kNtfsUnassignedRef) return scanChildren(ref, recordsBeforePage(page, 1));
  return listUnassigned(recordsBeforePage(page, 1));
}

uint8_t NtfsFileSystem::listUnassigned(uint32_t skip) {
  // Parent numbers that some record names while their own record now reads as a file.
  std::vector<bool> lost(recordCount_, false);
  auto note = [this, &lost](uint32_t p) {
    if (p < kMaxLostParent && p < recordCount_ && !lost[p]) {
      const ScannedRecord parent = scanRecord(p);
      if (parent.reads && !(parent.attributes & kAttrFolder)) lost[p] = true;
    }
  };
  if (scanCache_.indexed()) {
    // The parents named are those the child index holds children of.
    for (uint32_t p : scanCache_.parentsBelow(kMaxLostParent)) note(p);
    unreadable_ = scanCache_.unreadableFrom(kNtfsFirstUserRecord);
  } else {
    for (uint32_t i = kNtfsFirstUserRecord; i < recordCount_; ++i) {
      const ScannedRecord r = scanRecord(i);
      unreadable_ += r.unreadable;
      if (r.reads) {
        note(r.parent);
        for (const RecordLink& link : scanCache_.otherLinks(i)) note(link.parent);
      }
      if (!reportProgress(i)) return kFolderComplete;
    }
    // Every record is stored now: later listings come from the child index.
    indexScanCache();
  }
  uint8_t status = kFolderComplete;
  const uint32_t end = std::min(kMaxLostParent, recordCount_);
  for (uint32_t r = 0; r < end; ++r) {
    if (lost[r] && !addPaged(lostParentRow(r), skip, status)) return status;
  }
  return kFolderComplete;
}

void NtfsFileSystem::walkFolderTree(uint32_t ref, const WalkCallback& callback) {
  unreadable_ = 0;
  if (!callback) return;
  if (ref == 0) ref = kNtfsRootRecord;  // 0 stands for the root folder
  struct Level {
    uint32_t folder;
    uint32_t cursor;
    ShortNames seen;  // short names reported in the folder so far
  };
  // The walk goes from one child to the next through the scan cache's child index: the
  // records in between are not children of the folder and are passed over.
  std::vector<Level> levels;
  levels.push_back({ref, nextChildRecord(ref, kNtfsFirstUserRecord - 1), {}});
  // The child index holds every record: those that could not be read are known now.
  unreadable_ = scanCache_.unreadableFrom(kNtfsFirstUserRecord);
  auto advance = [this, &levels]() {
    Level& top = levels.back();
    top.cursor = nextChildRecord(top.folder, top.cursor);
  };
  auto onStack = [&levels](uint32_t r) {
    for (const Level& l : levels)
      if (l.folder == r) return true;
    return false;
  };
  auto notice = [&callback]() { return callback(1, 0, 0, 0, 0, DynString()) != 0; };
  while (!levels.empty()) {
    const uint32_t i = levels.back().cursor;
    const uint32_t folder = levels.back().folder;
    if (i >= recordCount_) {
      if (!notice()) return;
      levels.pop_back();
      if (!levels.empty()) advance();
      continue;
    }
    bool entered = false;
    const ScannedRecord r = scanLink(i, folder);
    if (r.reads && r.parent == folder && i != folder) {
      const FolderItem it = folderItem(r, levels.back().seen);
      bool isFolder = it.attributes & kAttrFolder;
      walkItem_ = it;
      walkItemBeyondDepth_ = isFolder && levels.size() >= kMaxFolderDepth;
      if (callback(isFolder ? 1 : 0, it.ref, it.size, (it.attributes & kAttrDeleted) ? 1 : 0,
                   (it.attributes & kAttrCompressed) ? 1 : 0, shortNameText(it.shortName)) == 0)
        return;
      if (isFolder) {
        // A folder already being walked (a parent loop) or beyond the depth limit is reported
        // but not entered.
        if (levels.size() < kMaxFolderDepth && !onStack(it.ref)) {
          levels.push_back({it.ref, nextChildRecord(it.ref, kNtfsFirstUserRecord - 1), {}});
          entered = true;
        } else if (!notice()) {
          return;
        }
      }
    }
    if (!entered) advance();
  }
}

DynString NtfsFileSystem::folderPath(uint32_t parent, bool& reachesRoot, std::string* longPath) {
  DynString path;
  if (longPath) longPath->clear();
  uint32_t q = parent == kNtfsRootRecord ? 0 : parent;
  for (uint32_t depth = 0; q != 0; ++depth) {
    const ScannedRecord r = depth < kMaxFolderDepth ? scanRecord(q) : ScannedRecord{};
    if (!r.reads || !(r.attributes & kAttrFolder)) {
      reachesRoot = false;
      return path;
    }
    path = shortNameText(r.shortName) + "\\" + path;
    if (longPath) *longPath = r.item().unicodeDisplayName() + "\\" + *longPath;
    q = r.parent;
    if (q == kNtfsRootRecord) q = 0;
  }
  reachesRoot = true;
  return path;
}

void NtfsFileSystem::searchVolume(const SearchCallback& callback) {
  unreadable_ = 0;
  if (recordCount_ == 0 || !callback) return;
  // Reports one link of record i (its item in folder p); false when the search is to stop.
  auto report = [this, &callback](uint32_t i, const FolderItem& it, uint32_t p) {
    if (p < kNtfsFirstUserRecord && p != kNtfsRootRecord) return true;  // system folders
    uint32_t percent = i <= 0x1FFFFFF ? i * 100 / recordCount_ : i / (recordCount_ / 100);
    uint32_t reported = p == kNtfsRootRecord ? 0 : p;
    bool reachesRoot = false;
    DynString path = folderPath(p, reachesRoot, utf8SearchNames_ ? &searchLongPath_ : nullptr);
    if (!reachesRoot) return true;
    DynString name(std::string_view(reinterpret_cast<const char*>(it.longName.data()),
                                    it.longName.size()));
    name.trim();
    name = searchName(it.unicodeName, name);
    return callback(static_cast<uint16_t>(percent), (it.attributes & kAttrFolder) ? 1 : 0,
                    reported, (it.attributes & kAttrDeleted) ? 1 : 0, it.size, it.time, it.date,
                    name, path) != 0;
  };
  for (uint32_t i = kNtfsFirstUserRecord; i < recordCount_; ++i) {
    const ScannedRecord r = scanRecord(i);
    unreadable_ += r.unreadable;
    if (!r.reads) continue;
    // Copies: the paths are built through the cache, which may grow.
    const FolderItem it = r.item();
    const std::vector<RecordLink> links = scanCache_.otherLinks(i);
    if (!report(i, it, r.parent)) return;
    for (const RecordLink& link : links)
      if (!report(i, link.item, link.parent)) return;
  }
}

}  // namespace kv
