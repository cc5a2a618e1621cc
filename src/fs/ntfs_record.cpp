#include "fs/ntfs_record.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/constants.h"

namespace kv {

namespace {
// The sequence number and one word per 512 bytes of the largest record, 4 KiB (volumes made for
// disks of 4 KiB sectors have such records): more words would cover more than 8 blocks.
constexpr uint16_t kMaxUsaCount = kRecordBufferBytes / kSectorSize + 1;
constexpr size_t kMaxAttributes = kRecordBufferBytes / 16;
}  // namespace

RecordCheck applyUpdateSequence(std::span<uint8_t> record, uint32_t sectors) {
  uint16_t usaOffset = le16(record, kRecUsaOffset);
  uint16_t count = le16(record, kRecUsaCount);
  if (count > kMaxUsaCount) return RecordCheck::badUpdateSequence;
  if (count > 1) {
    if (count - 1u > sectors || count - 1u > record.size() / kSectorSize)
      return RecordCheck::badUpdateSequence;
    if (static_cast<size_t>(usaOffset) + 2u * count > record.size())
      return RecordCheck::badUpdateSequence;
    uint16_t sequence = le16(record, usaOffset);
    // All sector ends are compared before one is written, so a mismatch leaves the record as it
    // was. The ends lie at 510, 1022 and so on.
    for (uint16_t j = 1; j < count; ++j) {
      size_t end = j * kSectorSize - 2;
      if (le16(record, end) != sequence) return RecordCheck::badUpdateSequence;
    }
    for (uint16_t j = 1; j < count; ++j)
      put16(record, j * kSectorSize - 2, le16(record, usaOffset + 2u * j));
  }
  if (std::memcmp(record.data(), "FILE", 4) != 0) return RecordCheck::noSignature;
  return RecordCheck::ok;
}

std::vector<AttributeRef> walkAttributes(std::span<const uint8_t> record) {
  std::vector<AttributeRef> out;
  size_t inUse = std::min<size_t>(le32(record, kRecBytesInUse), record.size());
  size_t at = le16(record, kRecFirstAttribute);
  for (size_t n = 0; n < kMaxAttributes && at + 8 <= inUse; ++n) {
    uint32_t type = le32(record, at + kAttrType);
    if (type == kAttrTypeEnd) break;
    size_t length = le32(record, at + kAttrLength) & 0xFFFF;
    if (length == 0 || length > inUse - at) break;
    bool nonResident = le8(record, at + kAttrNonResident) != 0;
    size_t header = nonResident ? kNonResidentHeaderBytes : kResidentHeaderBytes;
    // Past this check the fields of the attribute's own header form lie inside it, and the walk
    // moves on by at least 24 bytes.
    if (length < header) break;
    out.push_back({type, at, length, nonResident, le8(record, at + kAttrNameLength) == 0});
    at += length;
  }
  return out;
}

bool isCompressedAttribute(std::span<const uint8_t> record, const AttributeRef& a) {
  return a.nonResident && le16(record, a.offset + kAttrCompressionUnit) != 0 &&
         (le16(record, a.offset + kAttrFlags) & kAttrFlagCompressed) != 0;
}

std::span<const uint8_t> residentValue(std::span<const uint8_t> record, const AttributeRef& a) {
  size_t valueLength = le32(record, a.offset + kAttrValueLength);
  size_t valueOffset = le16(record, a.offset + kAttrValueOffset);
  // The offset is tested first, so the subtraction cannot wrap: a 60h-byte attribute with its
  // value at 18h has room for 48h bytes.
  if (valueOffset > a.length || valueLength > a.length - valueOffset) return {};
  return record.subspan(a.offset + valueOffset, valueLength);
}

std::span<const uint8_t> runBytes(std::span<const uint8_t> record, const AttributeRef& a) {
  size_t runs = le16(record, a.offset + kAttrRunsOffset);
  // The span may run on past the closing 0 byte; decodeDataRuns stops there.
  if (runs >= a.length) return {};
  return record.subspan(a.offset + runs, a.length - runs);
}

}  // namespace kv
