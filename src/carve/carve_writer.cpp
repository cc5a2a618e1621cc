#include "carve/carve_writer.h"

#include <algorithm>

#include "carve/carve_names.h"
#include "platform/dos_files.h"
#include "platform/new_file_writer.h"

namespace kv {

namespace {

constexpr size_t kWriteBlock = 1u << 20;
constexpr unsigned kMaxTwins = 10000;

}  // namespace

CarveWriter::CarveWriter(std::string destination) : destination_(std::move(destination)) {
  while (!destination_.empty() && destination_.back() == '\\') destination_.pop_back();
  longNames_.emplace(true);
}

CarveWriter::~CarveWriter() { finish(); }

std::string CarveWriter::folderFor(const std::string& type) {
  auto it = folders_.find(type);
  if (it != folders_.end()) return it->second;
  std::string folder = destination_ + "\\" + type;
  if (dosMakeOrFindFolder(DynString(folder.c_str())) == FolderMade::failed) folder.clear();
  folders_[type] = folder;
  return folder;
}

std::string CarveWriter::freeName(const std::string& folder, const std::string& base) {
  std::set<std::string>& given = given_[folder];
  for (unsigned n = 1; n < kMaxTwins; ++n) {
    std::string name = n == 1 ? base : twinName(base, n);
    if (given.count(name)) continue;
    if (dosEntryAt(DynString((folder + "\\" + name).c_str())).kind != int21::EntryInfo::none) {
      given.insert(name);
      continue;
    }
    given.insert(name);
    return name;
  }
  return {};
}

void CarveWriter::counted(size_t entry) {
  CarvedEntry& e = tally_.files[entry];
  e.written = true;
  CarveTypeCount& c = tally_.byType[e.type];
  (e.complete ? c.complete : c.partial)++;
}

// Writes the file on this thread: from the carved bytes, or from data gathered for a writer
// thread that found its name taken. Tries the next twin name while the name is taken.
bool CarveWriter::writeHere(size_t entry, CarveBytes* bytes, const std::vector<uint8_t>* data, int64_t time) {
  CarvedEntry& e = tally_.files[entry];
  std::string folder = folderFor(e.type);
  if (folder.empty()) return false;
  std::string base = e.path.substr(e.path.find('/') + 1);
  for (unsigned attempt = 0; attempt < kMaxTwins; ++attempt) {
    std::string name = attempt == 0 ? base : freeName(folder, base);
    if (name.empty()) return false;
    std::string path = folder + "\\" + name;
    DosResult made = int21::createPart(path, true);
    if (!made.ok()) {
      if (made.error == kDosErrDiskFull) tally_.full = true;
      return false;
    }
    auto handle = static_cast<uint16_t>(made.value);
    std::vector<uint8_t> block;
    bool good = true;
    for (uint64_t at = 0; good && at < e.size; at += kWriteBlock) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kWriteBlock, e.size - at));
      std::span<const uint8_t> out;
      if (data != nullptr) {
        out = std::span<const uint8_t>(*data).subspan(static_cast<size_t>(at), n);
      } else {
        block.resize(n);
        good = bytes->read(at, block);
        out = block;
      }
      WriteOutcome w = good ? dosWriteBlock(handle, out.data(), out.size()) : WriteOutcome::failed;
      if (w == WriteOutcome::full) tally_.full = true;
      good = good && w == WriteOutcome::written;
    }
    if (good && time > 0) setHostFileTime(handle, time, 0);
    PlaceOutcome placed = good ? dosPlacePart(handle, false) : PlaceOutcome::failed;
    int21::close(handle);
    if (placed == PlaceOutcome::placed) {
      e.path = e.type + "/" + name;
      counted(entry);
      return true;
    }
    if (placed != PlaceOutcome::exists) return false;
    given_[folder].insert(name);
  }
  return false;
}

void CarveWriter::collect(bool wait) {
  if (!handedAny_) return;
  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  NewFileWriter::shared().collect(written, others, wait);
  for (NewFileOutcome& o : others) {
    size_t entry = o.file.flags;
    tally_.files[entry].written = false;
    CarveTypeCount& c = tally_.byType[tally_.files[entry].type];
    (tally_.files[entry].complete ? c.complete : c.partial)--;
    if (o.result == NewFileResult::exists && !tally_.full) {
      // The name appeared meanwhile: written here under the next free one.
      if (!writeHere(entry, nullptr, &o.file.data, times_[entry])) tally_.failed++;
      continue;
    }
    if (o.result == NewFileResult::full) tally_.full = true;
    else tally_.failed++;
  }
}

bool CarveWriter::write(const CarvedFile& file, CarveBytes& bytes) {
  if (tally_.full) return false;
  CarvedEntry e;
  e.type = std::string(file.extension);
  e.firstSector = file.firstSector();
  e.size = file.length;
  e.complete = file.complete;
  e.fragmented = file.pieces.size() > 1;
  std::string folder = folderFor(e.type);
  std::string name = folder.empty() ? std::string() : freeName(folder, carvedFileName(file));
  e.path = e.type + "/" + name;
  size_t entry = tally_.files.size();
  tally_.files.push_back(e);
  times_.push_back(file.meta.time);
  if (name.empty()) {
    tally_.failed++;
    return true;
  }
  if (file.length <= kHandOverBytes) {
    NewFile nf;
    nf.data.resize(static_cast<size_t>(file.length));
    NewFileTarget target;
    if (bytes.read(0, nf.data) && int21::prepareNew(folder + "\\" + name, target).ok()) {
      nf.target = std::move(target);
      nf.hasTime = file.meta.time > 0;
      nf.modified.tv_sec = static_cast<time_t>(file.meta.time);
      nf.path = folder + "\\" + name;
      nf.flags = static_cast<uint32_t>(entry);
      counted(entry);
      handedAny_ = true;
      NewFileWriter::shared().submit(std::move(nf));
      collect(false);
      return !tally_.full;
    }
  }
  if (!writeHere(entry, &bytes, nullptr, file.meta.time)) tally_.failed++;
  return !tally_.full;
}

void CarveWriter::finish() {
  collect(true);
  handedAny_ = false;
}

}  // namespace kv
