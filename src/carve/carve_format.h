// The formats the carver knows: one descriptor each (signatures, the parser that finds the end and
// checks the structure on the way, extension, folder, cap), in one table (carve_formats.cpp).
// Adding a format is a parser file and a row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "carve/carve_bytes.h"

namespace kv {

enum class CarveOutcome : uint8_t {
  none,      // not this format after all: the signature was chance
  complete,  // the structure checks out to its end
  partial,   // the start is sound but the structure breaks (or runs past the area or the cap)
};

// What a file's own metadata says, for its name and time.
struct CarveMeta {
  int64_t time = 0;     // seconds since 1970 (UTC as written: cameras store local time), 0 if none
  std::string title;    // a document's title
  std::string model;    // a camera's model
};

struct CarveFind {
  CarveOutcome outcome = CarveOutcome::none;
  // complete: the file's length; partial: the bytes up to where the structure broke (the file's
  // structure is sound before it).
  uint64_t length = 0;
  // partial: the end of the stretch the break lies somewhere in, when the structure can only say
  // that much (a PNG chunk whose CRC fails broke anywhere inside it); 0 when it broke at `length`.
  uint64_t breakEnd = 0;
  // The extension when the contents tell a narrower type than the descriptor's (docx in a ZIP).
  std::string_view extension;
  CarveMeta meta;
};

// A parser: the candidate's bytes from its first one, as far as the area and the cap allow.
using CarveParser = CarveFind (*)(CarveBytes& bytes);

struct CarveSignature {
  uint32_t offset = 0;     // where in the file the bytes lie
  std::string_view bytes;  // at most 16
};

struct CarveFormat {
  std::string_view name;       // the --types name and the extension ("jpg")
  std::string_view folder;     // where its files go in the destination ("jpg")
  CarveSignature signatures[3];
  CarveParser parse;
  uint64_t maxSize;            // the cap: no file of this format is taken longer
  // The continuation of a file of this format can be looked for when its structure breaks
  // (a fragmented file).
  bool bifragment = false;
  // No signature: tried at a block start where no other format's signature stands (text).
  bool anyStart = false;
};

std::span<const CarveFormat> carveFormats();
const CarveFormat* carveFormatNamed(std::string_view name);

// Helpers shared by the parsers.
CarveFind completeFind(uint64_t length);
CarveFind partialFind(uint64_t length);
// The offset of the first 512-byte sector from `from` on (counted from the file's start) that
// holds only zeros, below `to`; `to` when there is none. Where a file's own structure cannot say
// how far a broken file reaches, unwritten space after it can.
uint64_t firstZeroSector(CarveBytes& bytes, uint64_t from, uint64_t to);
// Seconds since 1970 of a civil date and time; 0 when a field is out of range.
int64_t civilSeconds(int year, int month, int day, int hour, int minute, int second);
// "YYYY:MM:DD HH:MM:SS" (EXIF) or "YYYY-MM-DDTHH:MM:SS" (ISO); 0 when it is neither.
int64_t parseDateTimeText(std::string_view text);

// The parsers, one per file.
CarveFind parseJpeg(CarveBytes& bytes);
CarveFind parsePng(CarveBytes& bytes);
CarveFind parseGif(CarveBytes& bytes);
CarveFind parseBmp(CarveBytes& bytes);
CarveFind parsePdf(CarveBytes& bytes);
CarveFind parseZip(CarveBytes& bytes);
CarveFind parseSqlite(CarveBytes& bytes);
CarveFind parseTiff(CarveBytes& bytes);
CarveFind parseBmff(CarveBytes& bytes);
CarveFind parseRiff(CarveBytes& bytes);
CarveFind parseMatroska(CarveBytes& bytes);
CarveFind parseMp3(CarveBytes& bytes);
CarveFind parseOgg(CarveBytes& bytes);
CarveFind parseFlac(CarveBytes& bytes);
CarveFind parseOle2(CarveBytes& bytes);
CarveFind parseRtf(CarveBytes& bytes);
CarveFind parseXz(CarveBytes& bytes);
CarveFind parse7z(CarveBytes& bytes);
CarveFind parseRar(CarveBytes& bytes);
CarveFind parseGzip(CarveBytes& bytes);
CarveFind parseText(CarveBytes& bytes);

}  // namespace kv
