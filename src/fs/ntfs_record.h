// One NTFS file record: the update-sequence check and the walk over its attributes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv {

// File record header.
inline constexpr size_t kRecSignature = 0x00;       // "FILE"
inline constexpr size_t kRecUsaOffset = 0x04;       // 16-bit
inline constexpr size_t kRecUsaCount = 0x06;        // 16-bit, words incl. the sequence number
inline constexpr size_t kRecFirstAttribute = 0x14;  // 16-bit
inline constexpr size_t kRecFlags = 0x16;           // 16-bit
inline constexpr size_t kRecBytesInUse = 0x18;      // 32-bit
inline constexpr size_t kRecBytesAllocated = 0x1C;  // 32-bit
inline constexpr size_t kRecBaseReference = 0x20;   // 64-bit, 0 in a base record; in an
                                                    // extension record, low 32 bits: its base
inline constexpr uint16_t kRecFlagInUse = 0x0001;
inline constexpr uint16_t kRecFlagFolder = 0x0002;

// Attribute header.
inline constexpr size_t kAttrType = 0x00;           // 32-bit
inline constexpr size_t kAttrLength = 0x04;         // 32-bit, low 16 bits used
inline constexpr size_t kAttrNonResident = 0x08;    // 8-bit
inline constexpr size_t kAttrNameLength = 0x09;     // 8-bit, 0 for the unnamed attribute
inline constexpr size_t kAttrFlags = 0x0C;         // 16-bit
inline constexpr uint16_t kAttrFlagCompressed = 0x0001;
inline constexpr size_t kAttrValueLength = 0x10;    // resident: 32-bit
inline constexpr size_t kAttrValueOffset = 0x14;    // resident: 16-bit
inline constexpr size_t kAttrLowestVcn = 0x10;      // non-resident: 64-bit
inline constexpr size_t kAttrRunsOffset = 0x20;     // non-resident: 16-bit
inline constexpr size_t kAttrCompressionUnit = 0x22;  // non-resident: 16-bit
inline constexpr size_t kAttrRealSize = 0x30;       // non-resident: 64-bit
inline constexpr size_t kResidentHeaderBytes = 0x18;
inline constexpr size_t kNonResidentHeaderBytes = 0x40;

inline constexpr uint32_t kAttrTypeStandardInformation = 0x10;
inline constexpr size_t kSiModified = 0x08;  // 64-bit NTFS time: the file's own modification time
inline constexpr uint32_t kAttrTypeList = 0x20;
inline constexpr uint32_t kAttrTypeFileName = 0x30;
inline constexpr uint32_t kAttrTypeVolumeName = 0x60;  // UTF-16, at most 128 units
inline constexpr uint32_t kAttrTypeData = 0x80;
inline constexpr uint32_t kAttrTypeEnd = 0xFFFFFFFF;

// Attribute list entry.
inline constexpr size_t kListType = 0x00;        // 32-bit
inline constexpr size_t kListEntryLength = 0x04; // 16-bit
inline constexpr size_t kListNameLength = 0x06;  // 8-bit
inline constexpr size_t kListLowestVcn = 0x08;   // 64-bit
inline constexpr size_t kListReference = 0x10;   // 64-bit, low 32 bits: record number
inline constexpr size_t kListEntryMinBytes = 26;

inline constexpr size_t kRecordBufferBytes = 4096;

enum class RecordCheck {
  ok,
  badUpdateSequence,  // count of 10 or more, or past the record's blocks, array outside the
                      // record, or a block end mismatch
  noSignature,
};

// Checks the update sequence of the record in `record` (its first `sectors` blocks of 512
// bytes) and puts the saved words back at the block ends; then checks the "FILE" signature.
RecordCheck applyUpdateSequence(std::span<uint8_t> record, uint32_t sectors);

// One attribute found by the walk: its offset and length within the record, already checked to
// lie inside the bytes in use and to hold the header of its form.
struct AttributeRef {
  uint32_t type = 0;
  size_t offset = 0;
  size_t length = 0;
  bool nonResident = false;
  bool unnamed = true;
};

// A non-resident attribute holds compressed data when it has a compression unit and is flagged
// compressed; sparse files carry a compression unit too but are stored plainly.
bool isCompressedAttribute(std::span<const uint8_t> record, const AttributeRef& a);

// Walks the attributes from the first-attribute offset. The walk ends after the end marker, at
// the bytes in use (clamped to the record), or at the first attribute whose length is 0, smaller
// than its header, or reaches past the bytes in use.
std::vector<AttributeRef> walkAttributes(std::span<const uint8_t> record);

// The value of a resident attribute, empty when it does not fit inside the attribute.
std::span<const uint8_t> residentValue(std::span<const uint8_t> record, const AttributeRef& a);
// The data-run bytes of a non-resident attribute (run offset to the attribute's end).
std::span<const uint8_t> runBytes(std::span<const uint8_t> record, const AttributeRef& a);

}  // namespace kv
