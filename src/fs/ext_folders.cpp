// ext folders: reading a folder's blocks linearly (indexed folders' leaves too), the names deleted
// entries leave in the space of the entry before them, rows for the panel, the folder of lost
// inodes, the folder walk and the search.
#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "base/bytes.h"
#include "base/conversions.h"
#include "base/unicode_text.h"
#include "fs/ext_file_system.h"
#include "fs/ntfs_names.h"

namespace kv {

std::u16string extNameToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    // A byte that starts no valid UTF-8 sequence comes back as U+FFFD, passed over alone.
    char32_t cp = nextScalar(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

namespace {

std::string oemName(const std::u16string& name) {
  std::string text = oemFromUtf16(name);
  if (size_t end = text.find_last_not_of(' '); end != std::string::npos) text.resize(end + 1);
  return text;
}

FolderItem specialRow(const char* name, uint32_t ref, bool deleted) {
  FolderItem row;
  std::memcpy(row.shortName.data(), name, std::strlen(name));
  std::memcpy(row.longName.data(), name, std::strlen(name));
  row.attributes = kAttrFolder | (deleted ? kAttrDeleted : 0);
  row.ref = ref;
  return row;
}

FolderItem lostFolderRow() {
  FolderItem row;
  row.attributes = kAttrFolder | kAttrDeleted;
  row.ref = kExtLostRef;
  const char text[] = "!!! UNASSIGNED !!!";
  std::memcpy(row.longName.data(), text, sizeof text - 1);
  return row;
}

// The item kind of an inode's type, or of a folder entry's file type when the inode is cleared.
ItemKind itemKindOf(uint16_t type, uint8_t fileType) {
  // Entry file types: 1 file, 2 folder, 3 character and 4 block device, 5 FIFO, 6 socket, 7 link.
  static constexpr uint16_t kTypeOfEntry[] = {0, kExtModeFile, kExtModeFolder, kExtModeCharDevice,
                                              kExtModeBlockDevice, kExtModeFifo, kExtModeSocket,
                                              kExtModeLink};
  if (type == 0 && fileType < std::size(kTypeOfEntry)) type = kTypeOfEntry[fileType];
  switch (type) {
    case kExtModeLink:
      return ItemKind::link;
    case kExtModeCharDevice:
    case kExtModeBlockDevice:
      return ItemKind::device;
    case kExtModeFifo:
      return ItemKind::fifo;
    case kExtModeSocket:
      return ItemKind::socket;
    default:
      return ItemKind::file;
  }
}

bool plausibleName(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes)
    if (b == 0 || b == '/') return false;
  return true;
}

}  // namespace

std::vector<uint64_t> ExtFileSystem::folderBlocks(const ExtInode& inode) {
  std::vector<uint64_t> out;
  std::vector<ExtBlockRun> runs;
  const uint64_t bs = sb_.blockSize();
  // A folder of more than 2^20 blocks is not one a volume makes; its map is cut there.
  const uint64_t blocks = std::min<uint64_t>(inode.size / bs + (inode.size % bs != 0), 1u << 20);
  mapInode(inode, blocks, runs);
  for (const ExtBlockRun& r : runs)
    for (uint64_t k = 0; r.start != 0 && k < r.count; ++k) out.push_back(r.start + k);
  return out;
}

bool ExtFileSystem::folderData(const ExtInode& inode, const std::vector<uint64_t>& where,
                               std::vector<std::vector<uint8_t>>& blocks) {
  blocks.clear();
  if (inode.inlineData()) {
    // Inline folders keep the parent's inode number in the first 4 bytes, then entries; more
    // entries may follow in the system.data attribute.
    std::vector<uint8_t> first(inode.block.begin() + 4, inode.block.end());
    blocks.push_back(std::move(first));
    std::vector<uint8_t> tail = extInlineDataTail(inode.extraArea);
    if (!tail.empty()) blocks.push_back(std::move(tail));
    return true;
  }
  bool ok = true;
  for (uint64_t b : where) {
    std::vector<uint8_t> data;
    if (!readBlock(b, data)) {
      ok = false;
      continue;
    }
    blocks.push_back(std::move(data));
  }
  return ok;
}

void ExtFileSystem::parseFolderBlock(std::span<const uint8_t> b, bool indexRoot, bool indexFolder,
                                     bool deleted, std::vector<Entry>& out) const {
  const bool typed = (sb_.featureIncompat & kExtIncompatFiletype) != 0;
  const uint32_t blockSize = static_cast<uint32_t>(b.size());
  // An interior node of an indexed folder poses as one empty entry over the whole block.
  if (indexFolder && !indexRoot && b.size() >= 8 && le32(b, 0) == 0 &&
      extRecLen(le16(b, 4), blockSize) == blockSize && b[6] == 0)
    return;
  const auto scanSlack = [&](size_t from, size_t to) {
    for (size_t o = (from + 3) & ~size_t{3}; o + kExtDirEntryHeader < to;) {
      const uint32_t ino = le32(b, o);
      const uint16_t rl = le16(b, o + 4);
      const uint8_t nl = b[o + 6];
      const uint8_t ft = typed ? b[o + 7] : 0;
      const size_t need = extDirEntryNeed(nl);
      if (ino != 0 && ino <= sb_.inodesCount && nl != 0 && ft <= kExtMaxFileType &&
          rl >= need && rl % 4 == 0 && o + need <= to &&
          plausibleName(b.subspan(o + kExtDirEntryHeader, nl))) {
        Entry e;
        e.inode = ino;
        e.fileType = ft;
        e.deleted = true;
        e.name.assign(reinterpret_cast<const char*>(b.data() + o + kExtDirEntryHeader), nl);
        if (e.name != "." && e.name != "..") out.push_back(std::move(e));
        o += need;
        continue;
      }
      o += 4;
    }
  };
  size_t pos = 0;
  // Each entry takes at least 12 bytes, which bounds the loop.
  while (pos + kExtDirEntryHeader <= b.size()) {
    const uint32_t ino = le32(b, pos);
    const uint32_t rl = extRecLen(le16(b, pos + 4), blockSize);
    const uint16_t nl = typed ? b[pos + 6] : le16(b, pos + 6);
    const uint8_t ft = typed ? b[pos + 7] : 0;
    if (rl < kExtDirEntryHeader + (nl ? 1u : 4u) || rl % 4 != 0 || pos + rl > b.size()) break;
    const bool tail = ino == 0 && nl == 0 && ft == kExtDirTailFileType && rl == 12;
    const size_t need = extDirEntryNeed(nl);
    const bool live = !tail && ino != 0 && ino <= sb_.inodesCount && nl != 0 && need <= rl;
    std::string name;
    if (live) {
      name.assign(reinterpret_cast<const char*>(b.data() + pos + kExtDirEntryHeader), nl);
      if (name != "." && name != "..") out.push_back({ino, ft, false, name});
    }
    // The root of an index keeps its tree after "..": no entries lie there.
    const bool indexArea = indexRoot && name == "..";
    if (deleted && !tail && !indexArea) scanSlack(pos + (nl != 0 && need <= rl ? need : 8), pos + rl);
    pos += rl;
  }
}

bool ExtFileSystem::folderEntries(uint32_t ino, bool deletedFolder, std::vector<Entry>& out) {
  out.clear();
  if (ino == 0) ino = kExtRootInode;
  ExtInode inode;
  if (deletedFolder) {
    ExtLostReason reason;
    if (!deletedInode(ino, inode, reason)) {
      readInode(ino, inode);
      if (inode.deleted() && !inode.inlineData()) inode = ExtInode{};
    }
  } else if (!readInode(ino, inode)) {
    return false;
  }
  if (!inode.isFolder() && inode.mode != 0) return false;
  // The folder's map is walked once: its blocks are read, and their journal copies looked up.
  const std::vector<uint64_t> where = folderBlocks(inode);
  std::vector<std::vector<uint8_t>> blocks;
  const bool ok = folderData(inode, where, blocks);
  const bool indexed = (inode.flags & kExtInodeFlagIndex) != 0;
  for (size_t k = 0; k < blocks.size(); ++k)
    parseFolderBlock(blocks[k], indexed && k == 0 && !inode.inlineData(), indexed, true, out);
  journalFolderEntries(where, indexed, out);
  // One row per name and inode; a name still live hides its older and deleted copies.
  std::set<std::pair<std::string, uint32_t>> live, seen;
  for (const Entry& e : out)
    if (!e.deleted) live.insert({e.name, e.inode});
  std::vector<Entry> kept;
  for (Entry& e : out) {
    if (e.deleted && live.count({e.name, e.inode})) continue;
    // A deleted name whose inode is live elsewhere was renamed, moved or one of its links.
    ExtInode now;
    if (e.deleted && readInode(e.inode, now) && !now.deleted() && inodeInUse(e.inode)) continue;
    if (!seen.insert({e.name, e.inode}).second) continue;
    named_.insert(e.inode);
    kept.push_back(std::move(e));
  }
  out = std::move(kept);
  return ok;
}

FolderItem ExtFileSystem::itemFor(const Entry& e, uint32_t, bool inDeleted) {
  FolderItem item;
  ExtInode n;
  bool sound = true;
  readInode(e.inode, n, &sound);
  bool deleted = e.deleted || inDeleted;
  if (deleted || n.deleted()) {
    ExtInode older;
    ExtLostReason reason;
    if (deletedInode(e.inode, older, reason)) n = older;
    deleted = true;
  }
  const bool folder = n.mode != 0 ? n.isFolder() : e.fileType == 2;
  const std::u16string unicode = extNameToUtf16(e.name);
  const std::string oem = oemName(unicode);
  if (!ownShortName(oem, item.shortName)) item.shortName = makeShortAlias(oem, e.inode);
  std::memcpy(item.longName.data(), oem.data(), std::min(oem.size(), item.longName.size()));
  item.unicodeName = unicode;
  item.attributes = folder ? kAttrFolder : kAttrArchive;
  if (!e.name.empty() && e.name[0] == '.') item.attributes |= kAttrHidden;
  if (deleted) item.attributes |= kAttrDeleted;
  item.ref = e.inode;
  item.size = folder ? 0 : n.size;
  item.modified = n.modifiedNtfs();
  if (item.modified) ntfsTimeToDos(item.modified, item.time, item.date);
  item.damaged = !sound;
  item.kind = itemKindOf(n.mode != 0 ? n.type() : 0, e.fileType);
  if (item.kind == ItemKind::link) item.linkTarget = linkTarget(n);
  if (item.kind == ItemKind::device || item.kind == ItemKind::fifo || item.kind == ItemKind::socket)
    item.size = 0;
  return item;
}

void ExtFileSystem::lostRows(std::vector<FolderItem>& rows) {
  // The names of the whole tree first, so that only inodes no name reaches are listed.
  if (!namesWalked_) {
    namesWalked_ = true;
    walkBelow(0, nullptr, nullptr);
  }
  const bool unusedKnown = (sb_.featureRoCompat & (kExtRoCompatGdtCsum | kExtRoCompatMetadataCsum)) != 0;
  for (uint64_t g = 0; g < groups_.size(); ++g) {
    const ExtGroupDesc& d = groups_[g];
    if (d.flags & kExtGroupInodeUninit) continue;
    uint64_t count = sb_.inodesPerGroup;
    if (unusedKnown && d.itableUnused <= count) count -= d.itableUnused;
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t ino64 = g * sb_.inodesPerGroup + k + 1;
      if (ino64 > sb_.inodesCount) return;
      const uint32_t ino = static_cast<uint32_t>(ino64);
      if (ino < sb_.firstIno || named_.count(ino)) continue;
      ExtInode n;
      if (!readInode(ino, n) || n.mode == 0 || !n.deleted()) continue;
      if (inodeInUse(ino)) continue;
      Entry e{ino, 0, true, "inode_" + std::to_string(ino)};
      rows.push_back(itemFor(e, kExtLostRef, true));
    }
  }
}

uint8_t ExtFileSystem::listPage(uint32_t ref, uint16_t page, bool deletedFolder) {
  listing.clear();
  if (!valid) return kFolderReadError;
  std::vector<FolderItem> items;
  uint8_t status = kFolderComplete;
  const uint32_t ino = ref == 0 ? kExtRootInode : ref;
  if (ino != kExtRootInode) {
    items.push_back(specialRow(".", 0, false));
    const auto p = parentOf_.find(ino);
    const uint32_t parent = p == parentOf_.end() || p->second == kExtRootInode ? 0 : p->second;
    items.push_back(specialRow("..", parent, false));
  }
  if (ref == kExtLostRef) {
    lostRows(items);
  } else {
    std::vector<Entry> entries;
    if (!folderEntries(ino, deletedFolder, entries)) status = kFolderReadError;
    if (ino == kExtRootInode) items.push_back(lostFolderRow());
    for (const Entry& e : entries) {
      FolderItem item = itemFor(e, ino, deletedFolder);
      if (item.attributes & kAttrFolder) parentOf_.emplace(e.inode, ino);
      items.push_back(std::move(item));
    }
  }
  const size_t skip = static_cast<size_t>(page) * kListingPageSize;
  for (size_t k = skip; k < items.size(); ++k)
    if (!listing.add(items[k])) return kFolderPageFull;
  return status;
}

uint8_t ExtFileSystem::readFolder(uint32_t ref, uint16_t page) { return listPage(ref, page, false); }

uint8_t ExtFileSystem::readDeletedFolder(uint32_t ref, uint16_t page) {
  return listPage(ref, page, ref != 0 && ref != kExtRootInode);
}

uint16_t ExtFileSystem::isFolderIntact(uint32_t ref) {
  if (ref == 0 || ref == kExtLostRef || ref == kExtRootInode) return 1;
  ExtInode n;
  if (readInode(ref, n) && !n.deleted()) return 1;
  ExtLostReason reason;
  return deletedInode(ref, n, reason) ? 1 : 0;
}

void ExtFileSystem::walkBelow(uint32_t ref, const WalkCallback* walk, const SearchCallback* search) {
  if (!valid) {
    if (walk) (*walk)(1, 0, 0, 0, 0, DynString());
    return;
  }
  struct Level {
    uint32_t ino;
    std::vector<FolderItem> rows;
    size_t cursor = 0;
    DynString path;
    std::string longPath;  // path with the volume's own names, for the search
  };
  std::unordered_set<uint32_t> entered;
  std::vector<Level> levels;
  auto push = [&](uint32_t r, bool deleted, DynString path, std::string longPath) {
    Level level{r, {}, 0, std::move(path), std::move(longPath)};
    const uint32_t ino = r == 0 ? kExtRootInode : r;
    if (r == kExtLostRef) {
      lostRows(level.rows);
    } else {
      std::vector<Entry> entries;
      folderEntries(ino, deleted, entries);
      for (const Entry& e : entries) {
        FolderItem item = itemFor(e, ino, deleted);
        if (item.attributes & kAttrFolder) parentOf_.emplace(e.inode, ino);
        level.rows.push_back(std::move(item));
      }
      // The whole volume's walk takes in the lost inodes too (a walk only for names does not).
      if (ino == kExtRootInode && (walk || search)) level.rows.push_back(lostFolderRow());
    }
    entered.insert(ino);
    levels.push_back(std::move(level));
  };
  auto notice = [&]() { return walk == nullptr || (*walk)(1, 0, 0, 0, 0, DynString()) != 0; };
  ExtInode self;
  const bool startDeleted = ref != 0 && ref != kExtLostRef && readInode(ref, self) && self.deleted();
  push(ref, startDeleted, DynString(), std::string());
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.cursor >= top.rows.size()) {
      levels.pop_back();
      if (!notice()) return;
      continue;
    }
    const FolderItem it = top.rows[top.cursor++];
    const bool folder = (it.attributes & kAttrFolder) != 0;
    const bool deleted = (it.attributes & kAttrDeleted) != 0;
    const DynString shortName = it.shortDisplayName();
    uint16_t go = 1;
    if (walk) {
      walkItem_ = it;
      walkItemBeyondDepth_ = folder && levels.size() >= kMaxFolderDepth;
      go = (*walk)(folder ? 1 : 0, it.ref, it.size, deleted ? 1 : 0, 0,
                   it.ref == kExtLostRef ? DynString(kUnassignedName) : shortName);
    } else if (search) {
      DynString name = searchName(it.unicodeName, DynString(oemName(it.unicodeName)));
      searchLongPath_ = top.longPath;
      go = (*search)(255, folder ? 1 : 0, top.ino, deleted ? 1 : 0, it.size, it.time, it.date,
                     name, top.path);
    }
    if (go == 0) return;
    if (!folder) continue;
    if (it.ref == kExtLostRef && !walk && !search) continue;
    const bool enter = levels.size() < kMaxFolderDepth && !entered.count(it.ref) &&
                       isFolderIntact(it.ref) != 0;
    if (enter)
      push(it.ref, deleted, top.path + shortName + "\\",
           top.longPath +
               (it.ref == kExtLostRef ? std::string(kUnassignedName) : it.unicodeDisplayName()) +
               "\\");
    else if (!notice())
      return;
  }
}

void ExtFileSystem::walkFolderTree(uint32_t ref, const WalkCallback& callback) {
  if (!callback) return;
  walkBelow(ref, &callback, nullptr);
}

void ExtFileSystem::searchVolume(const SearchCallback& callback) {
  if (!callback) return;
  walkBelow(0, nullptr, &callback);
}

}  // namespace kv
