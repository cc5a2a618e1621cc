// ZIP and the formats built on it: the local headers member by member (sizes from the header, its
// ZIP64 field or the data descriptor), the central directory after them, and its end record. A
// file is complete when the directory lists as many members as were walked, each at the offset
// where the walk met it. What the members are called tells DOCX, XLSX, PPTX, ODF, EPUB, JAR, APK.
#include <zlib.h>

#include <string>
#include <vector>

#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
constexpr uint32_t kEndRecord = 0x06054B50;
constexpr uint32_t kZip64EndRecord = 0x06064B50;
constexpr uint32_t kZip64Locator = 0x07064B50;
constexpr uint32_t kDataDescriptor = 0x08074B50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint32_t kMaxMembers = 1u << 20;
constexpr size_t kMaxNameBytes = 256;
constexpr uint32_t kUnknown32 = 0xFFFFFFFFu;

struct Member {
  uint64_t offset = 0;
  std::string name;
  uint16_t method = 0;
  uint64_t data = 0;   // where its bytes start
  uint64_t size = 0;   // compressed
};

constexpr size_t kMaxPropertiesBytes = 64 * 1024;

// The bytes of a member that holds a document's properties, inflated; empty when it cannot be.
std::string memberText(CarveBytes& b, const Member& m) {
  if (m.size > kMaxPropertiesBytes) return {};
  std::vector<uint8_t> packed(static_cast<size_t>(m.size));
  if (!b.read(m.data, packed)) return {};
  if (m.method == 0) return std::string(packed.begin(), packed.end());
  if (m.method != 8) return {};
  std::string out(kMaxPropertiesBytes, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
  z.next_in = packed.data();
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// The text of the first element `tag` ("dc:title") in `xml`, its entities decoded.
std::string elementText(const std::string& xml, std::string_view tag) {
  size_t open = xml.find("<" + std::string(tag));
  if (open == std::string::npos) return {};
  size_t start = xml.find('>', open);
  size_t end = xml.find("</" + std::string(tag), start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::string raw = xml.substr(start + 1, end - start - 1), out;
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (size_t i = 0; i < raw.size(); ++i) {
    bool decoded = false;
    for (const auto& [name, c] : kEntities)
      if (raw.compare(i, name.size(), name) == 0) {
        out.push_back(c);
        i += name.size() - 1;
        decoded = true;
        break;
      }
    if (!decoded) out.push_back(raw[i]);
  }
  return out;
}

// Title and creation date from OOXML's docProps/core.xml or ODF's meta.xml.
CarveMeta propertiesOf(CarveBytes& b, const std::vector<Member>& members) {
  CarveMeta meta;
  for (const Member& m : members) {
    if (m.name != "docProps/core.xml" && m.name != "meta.xml") continue;
    std::string xml = memberText(b, m);
    meta.title = elementText(xml, "dc:title");
    meta.time = parseDateTimeText(elementText(xml, m.name == "meta.xml" ? "meta:creation-date" : "dcterms:created"));
    break;
  }
  return meta;
}

// The type the members tell, or empty for a plain ZIP.
std::string_view typeOfMembers(CarveBytes& b, const std::vector<Member>& members) {
  if (!members.empty() && members[0].name == "mimetype") {
    // An ODF or EPUB package stores its media type uncompressed as its first member.
    uint64_t at = members[0].offset + 30 + b.le16(members[0].offset + 26) + b.le16(members[0].offset + 28);
    if (b.matches(at, "application/vnd.oasis.opendocument.text")) return "odt";
    if (b.matches(at, "application/vnd.oasis.opendocument.spreadsheet")) return "ods";
    if (b.matches(at, "application/vnd.oasis.opendocument.presentation")) return "odp";
    if (b.matches(at, "application/epub+zip")) return "epub";
  }
  for (const Member& m : members) {
    if (m.name.starts_with("word/")) return "docx";
    if (m.name.starts_with("xl/")) return "xlsx";
    if (m.name.starts_with("ppt/")) return "pptx";
    if (m.name == "AndroidManifest.xml") return "apk";
  }
  for (const Member& m : members)
    if (m.name == "META-INF/MANIFEST.MF") return "jar";
  return {};
}

// The compressed size from a ZIP64 extra field of a local header (the uncompressed size comes
// first there), or kUnknown32 when there is none.
uint64_t zip64CompressedSize(CarveBytes& b, uint64_t extra, uint16_t extraLength) {
  uint64_t end = extra + extraLength;
  // Each field moves on by its 4-byte head at least.
  while (extra + 4 <= end) {
    uint16_t id = b.le16(extra), size = b.le16(extra + 2);
    if (id == kZip64Extra && size >= 16) return b.le64(extra + 12);
    extra += 4u + size;
  }
  return kUnknown32;
}

// The offset after the data descriptor that closes a member whose data starts at `data`, or 0
// when none is found: the first descriptor signature whose compressed size is the distance.
uint64_t afterDescriptor(CarveBytes& b, uint64_t data, bool zip64) {
  uint64_t pos = data;
  // Each turn moves past one candidate signature.
  for (;;) {
    uint64_t at = b.find(pos, b.limit(), "PK\x07\x08");
    if (at >= b.limit()) return 0;
    uint64_t size = zip64 ? b.le64(at + 8) : b.le32(at + 8);
    if (size == at - data) return at + (zip64 ? 24 : 16);
    pos = at + 1;
  }
}

}  // namespace

CarveFind parseZip(CarveBytes& b) {
  std::vector<Member> members;
  uint64_t pos = 0;
  while (b.has(pos, 4) && b.le32(pos) == kLocalHeader && members.size() < kMaxMembers) {
    if (!b.has(pos, 30)) return partialFind(pos);
    uint16_t flags = b.le16(pos + 6);
    uint16_t method = b.le16(pos + 8);
    uint64_t csize = b.le32(pos + 18);
    uint16_t nameLength = b.le16(pos + 26), extraLength = b.le16(pos + 28);
    if (b.le16(pos + 4) > 0xFF || method > 99 || nameLength == 0)
      return members.empty() ? CarveFind{} : partialFind(pos);
    Member m{pos, std::string(std::min<size_t>(nameLength, kMaxNameBytes), '\0'), method};
    b.read(pos + 30, std::span<uint8_t>(reinterpret_cast<uint8_t*>(m.name.data()), m.name.size()));
    uint64_t data = pos + 30 + nameLength + extraLength;
    bool zip64 = csize == kUnknown32;
    if (zip64) csize = zip64CompressedSize(b, pos + 30 + nameLength, extraLength);
    uint64_t next = 0;
    if ((flags & kFlagDescriptor) && csize == 0) {
      next = afterDescriptor(b, data, zip64);
      if (next == 0) return partialFind(pos);
    } else {
      if (csize == kUnknown32 || !b.has(data, csize)) return partialFind(pos);
      next = data + csize;
      if ((flags & kFlagDescriptor) && b.le32(next) == kDataDescriptor) next += zip64 ? 24 : 16;
      else if (flags & kFlagDescriptor) next += zip64 ? 20 : 12;
    }
    m.data = data;
    m.size = csize;
    members.push_back(std::move(m));
    pos = next;
  }
  if (members.empty()) return {};
  CarveFind f;
  f.extension = typeOfMembers(b, members);
  uint64_t directory = pos;
  size_t listed = 0;
  bool agrees = true;
  // Each entry moves on by its 46 fixed bytes at least.
  while (b.has(pos, 46) && b.le32(pos) == kCentralHeader && listed <= members.size()) {
    uint64_t local = b.le32(pos + 42);
    if (listed >= members.size() || (local != kUnknown32 && local != members[listed].offset)) agrees = false;
    ++listed;
    pos += 46u + b.le16(pos + 28) + b.le16(pos + 30) + b.le16(pos + 32);
  }
  if (b.has(pos, 56) && b.le32(pos) == kZip64EndRecord) {
    uint64_t size = b.le64(pos + 4);
    if (size > b.limit()) return partialFind(pos);
    pos += 12 + size;
    if (b.has(pos, 20) && b.le32(pos) == kZip64Locator) pos += 20;
  }
  if (!b.has(pos, 22) || b.le32(pos) != kEndRecord) {
    CarveFind p = partialFind(pos);
    p.extension = f.extension;
    return p;
  }
  uint32_t directoryOffset = b.le32(pos + 16);
  uint64_t end = pos + 22 + b.le16(pos + 20);
  if (!b.has(0, end)) end = b.limit();
  bool complete = agrees && listed == members.size() &&
                  (directoryOffset == kUnknown32 || directoryOffset == directory) && b.has(0, end);
  CarveFind r = complete ? completeFind(end) : partialFind(end);
  r.extension = f.extension;
  r.meta = propertiesOf(b, members);
  return r;
}

}  // namespace kv
