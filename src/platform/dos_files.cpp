#include "platform/dos_files.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>

#include "platform/examined_devices.h"
#include "platform/services.h"

namespace kv {

uint32_t dosDriveMask = 0;
std::array<uint8_t, kDtaBytes> diskTransferArea{};

namespace {

constexpr uint8_t kFindEveryEntry = 0xFF;
constexpr uint8_t kWriteFailed = 255;
// A name no folder holds: opening it tells "file not found" (the folder exists) from "path not
// found" (it does not).
constexpr char kProbeName = static_cast<char>(255);

bool isDriveRoot(const DynString& path) {
  return path.length() == 3 && path.charAt(1) == ':' && path.charAt(2) == '\\';
}

void clearTransferArea() { diskTransferArea.fill(0); }

}  // namespace

uint16_t dosCreateFile(const DynString& path) {
  DosResult r = int21::create(path.view());
  return r.ok() ? static_cast<uint16_t>(r.value) : 0;
}

uint16_t dosCreateNewFile(const DynString& path) {
  DosResult r = int21::createNew(path.view());
  return r.ok() ? static_cast<uint16_t>(r.value) : 0;
}

uint16_t dosCreateNewFileBeingWritten(const DynString& path) {
  DosResult r = int21::createNew(path.view(), true);
  return r.ok() ? static_cast<uint16_t>(r.value) : 0;
}

uint16_t dosCreatePart(const DynString& path) {
  DosResult r = int21::createPart(path.view(), true);
  return r.ok() ? static_cast<uint16_t>(r.value) : 0;
}

PlaceOutcome dosPlacePart(uint16_t handle, bool replace) {
  DosResult r = int21::placePart(handle, replace);
  if (r.ok()) return PlaceOutcome::placed;
  return r.error == kDosErrFileExists ? PlaceOutcome::exists : PlaceOutcome::failed;
}

EntryInfo dosEntryAt(const DynString& path) {
  EntryInfo info;
  int21::entryAt(path.view(), info);
  return info;
}

uint16_t dosOpenRead(const DynString& path) {
  DosResult r = int21::open(path.view(), kDosOpenRead);
  return r.ok() ? static_cast<uint16_t>(r.value) : 0;
}

bool dosFileExists(const DynString& path) {
  DosResult r = int21::open(path.view(), kDosOpenRead);
  if (!r.ok()) return false;
  int21::close(static_cast<uint16_t>(r.value));
  return true;
}

// Opens a name inside the folder and judges by the error. Only "path not found" means the folder
// is missing; other errors, "file not found" above all, count as the folder being there.
bool dosFolderExists(const DynString& path) {
  DynString probe = path;
  probe.append('\\').append(kProbeName);
  DosResult r = int21::open(probe.view(), kDosOpenRead);
  if (r.ok()) {
    int21::close(static_cast<uint16_t>(r.value));
    return true;
  }
  return r.error != kDosErrPathNotFound;
}

uint16_t dosRead(uint16_t handle, void* buffer, uint16_t count) {
  DosResult r = int21::read(handle, std::span<uint8_t>(static_cast<uint8_t*>(buffer), count));
  // A failure returns the error code and a partly filled buffer the bytes read: asking for 512 and
  // getting 100 returns 100.
  if (!r.ok()) return r.error;
  return r.value == count ? 0 : static_cast<uint16_t>(r.value);
}

uint8_t dosWrite(uint16_t handle, const void* buffer, uint16_t count) {
  return dosWriteOutcome(handle, buffer, count) == WriteOutcome::written ? 0 : kWriteFailed;
}

WriteOutcome dosWriteOutcome(uint16_t handle, const void* buffer, uint16_t count) {
  DosResult r =
      int21::write(handle, std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), count));
  // DOS reports a disk that fills up during a write as success with a smaller count, so a short
  // count means full, not failed.
  if (r.ok()) return r.value == count ? WriteOutcome::written : WriteOutcome::full;
  return r.error == kDosErrDiskFull ? WriteOutcome::full : WriteOutcome::failed;
}

// Writes in pieces of at most kDosMaxLargeWrite bytes and stops at the first that is not written
// whole; earlier pieces stay in the file. A count of 0 succeeds without a call.
WriteOutcome dosWriteBlock(uint16_t handle, const void* buffer, size_t count) {
  const auto* data = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const size_t piece = std::min<size_t>(count, kDosMaxLargeWrite);
    DosResult r = int21::writeLarge(handle, std::span<const uint8_t>(data, piece));
    if (!r.ok()) return r.error == kDosErrDiskFull ? WriteOutcome::full : WriteOutcome::failed;
    if (r.value != piece) return WriteOutcome::full;
    data += piece;
    count -= piece;
  }
  return WriteOutcome::written;
}

void dosClose(uint16_t handle) { int21::close(handle); }

bool dosSeekLarge(uint16_t handle, uint64_t position) {
  return int21::seekLarge(handle, position).ok();
}

bool dosEndFileHere(uint16_t handle) { return int21::write(handle, {}).ok(); }

bool dosDelete(const DynString& path) { return int21::remove(path.view()).ok(); }

bool dosIsExaminedDisk(const DynString& path) { return int21::isExaminedDisk(path.view()); }

bool dosFolderOnExaminedDisk(const DynString& path) {
  return int21::folderOnExaminedDisk(path.view());
}

DynString dosFolderOf(const DynString& path) {
  const std::string_view p = path.view();
  const size_t cut = p.rfind('\\');
  return DynString(cut == std::string_view::npos ? p.substr(0, std::min<size_t>(p.size(), 2))
                                                 : p.substr(0, cut));
}

bool dosRefuseFolderOnExaminedDisk(const DynString& folder) {
  if (!dosFolderOnExaminedDisk(folder)) return false;
  const std::string shown = folder.view().size() == 2 ? folder.str() + "\\" : folder.str();
  if (sameDiskAllowed()) {
    std::fprintf(stderr,
                 "korvedan: warning: %s is on a disk being examined; writing there anyway "
                 "(--allow-same-disk).\n",
                 shown.c_str());
    return false;
  }
  printDosText((DynString("\n\r") + DynString(shown) + " " + kSameDiskRefusal + "\n\r$").text());
  return true;
}

bool dosMakeDirectory(const DynString& path) { return int21::makeFolder(path.view()).ok(); }

FolderMade dosMakeOrFindFolder(const DynString& path) {
  DosResult r = int21::makeFolder(path.view());
  if (r.ok()) return FolderMade::made;
  return r.error == kDosErrFileExists ? FolderMade::existed : FolderMade::failed;
}

FolderMade dosMakeLink(const DynString& path, const std::string& target, uint64_t modifiedNtfs) {
  DosResult r = int21::makeLink(path.view(), target, modifiedNtfs);
  if (r.ok()) return FolderMade::made;
  return r.error == kDosErrFileExists ? FolderMade::existed : FolderMade::failed;
}

bool dosAtEndOfFile(uint16_t handle) {
  DosResult pos = int21::seek(handle, kDosSeekCurrent, 0);
  // A failed seek counts as the end, so a loop that reads until the end stops.
  if (!pos.ok()) return true;
  DosResult size = int21::seek(handle, kDosSeekEnd, 0);
  if (!size.ok()) return true;
  // Finding the size moved the file position to the end; without this the next read would start
  // there.
  int21::seek(handle, kDosSeekStart, pos.value);
  return pos.value == size.value;
}

DynString dosCurrentDirectory(uint8_t driveNumber) {
  std::string folder;
  // The root and a failed call both give an empty string; a folder GAMES gives "\GAMES".
  if (!int21::currentFolder(driveNumber, folder).ok() || folder.empty()) return DynString();
  DynString result("\\");
  return result.append(std::string_view(folder));
}

bool dosFindFirst(const DynString& folder) {
  DynString spec = folder;
  // Without its backslash "A:\" gives "A:\*.*" rather than a doubled backslash.
  if (isDriveRoot(spec)) spec.resize(2);
  spec.append("\\*.*");
  int21::setTransferArea(diskTransferArea);
  if (!int21::findFirst(spec.view(), kFindEveryEntry).ok()) {
    // An empty name is the end mark for dosFindNext, which would otherwise return an entry left
    // from an earlier search.
    clearTransferArea();
    return false;
  }
  return true;
}

// Name and attribute are taken before the search goes on, because findNext overwrites the area
// they lie in. Once the name is empty no further search is made, so later calls keep returning an
// empty name and attribute 0.
DynString dosFindNext(uint8_t& attribute) {
  const uint8_t* name = diskTransferArea.data() + kDtaName;
  size_t length = 0;
  while (length < kDtaNameBytes && name[length] != 0) ++length;
  DynString result(std::string_view(reinterpret_cast<const char*>(name), length));
  attribute = result.empty() ? 0 : diskTransferArea[kDtaAttribute];
  if (!result.empty()) {
    int21::setTransferArea(diskTransferArea);
    if (!int21::findNext().ok()) clearTransferArea();
  }
  return result;
}

bool isAsciiName(const DynString& text) {
  for (uint16_t i = 0; i < text.length(); ++i)
    if (text.charAt(i) >= 128) return false;
  return true;
}

// Keeps the first two characters and as much of the end as fits: with maxLength 14,
// "A:\GAMES\DATA\FILE.TXT" has a tail of 9 and becomes "A:...\FILE.TXT".
DynString shortenPath(const DynString& text, uint8_t maxLength) {
  if (text.length() <= maxLength) return text;
  // Below five characters there is no room for the tail: the head and "..." are cut instead.
  uint32_t tail = maxLength >= 5 ? maxLength - 5u : 0u;
  DynString head = text;
  head.keepRange(0, 2);
  DynString end = text;
  end.dropFront(text.length() - tail);
  DynString result = head + "..." + end;
  // Reached only with maxLength below 5, where the head and dots alone are too long: 4 gives
  // "A:..".
  if (result.length() > maxLength) result.keepRange(0, maxLength);
  return result;
}

DynString formatSize(uint64_t sectors, uint32_t sectorBytes) {
  if (sectors == 0) return DynString("       ");
  long double kb = static_cast<long double>(sectors) * sectorBytes / 1024.0L;
  if (kb < 100.0L) return DynString::fromReal(kb, 2, 1) + " Kb";
  // From megabytes on, each unit is shown as x.xx or xx.x; at 100 the next unit takes over, so
  // the text stays seven characters long up to the largest count (8 Zb).
  static constexpr const char* kUnits[] = {" Mb", " Gb", " Tb", " Pb", " Eb", " Zb"};
  long double v = kb;
  for (const char* unit : kUnits) {
    v /= 1024.0L;
    if (v < 10.0L) return DynString::fromReal(v, 1, 2) + unit;
    if (v < 100.0L) return DynString::fromReal(v, 2, 1) + unit;
  }
  return DynString::fromReal(v, 2, 1) + kUnits[std::size(kUnits) - 1];  // not reached
}

}  // namespace kv
