// The table of formats, and the helpers their parsers share.
#include <array>

#include "carve/carve_format.h"

namespace kv {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

// Files are tried in this order where two signatures could meet at one start.
constexpr CarveFormat kFormats[] = {
    {"jpg", "jpg", {{0, "\xFF\xD8\xFF"}}, parseJpeg, 128 * kMiB, true},
    {"png", "png", {{0, "\x89PNG\r\n\x1A\n"}}, parsePng, 256 * kMiB, true},
    {"gif", "gif", {{0, "GIF87a"}, {0, "GIF89a"}}, parseGif, 64 * kMiB},
    {"bmp", "bmp", {{0, "BM"}}, parseBmp, 512 * kMiB},
    {"pdf", "pdf", {{0, "%PDF-"}}, parsePdf, 512 * kMiB},
    {"zip", "zip", {{0, "PK\x03\x04"}}, parseZip, 4 * kGiB},
    {"sqlite", "sqlite", {{0, std::string_view("SQLite format 3\0", 16)}}, parseSqlite, 4 * kGiB},
    {"tif", "tif", {{0, std::string_view("II*\0", 4)}, {0, std::string_view("MM\0*", 4)}, {0, "IIRO"}}, parseTiff, 512 * kMiB},
    {"rw2", "rw2", {{0, std::string_view("IIU\0", 4)}, {0, "IIRS"}}, parseTiff, 512 * kMiB},
    {"mp4", "mp4", {{4, "ftyp"}}, parseBmff, 64 * kGiB},
    {"riff", "riff", {{0, "RIFF"}}, parseRiff, 16 * kGiB},
    {"mkv", "mkv", {{0, "\x1A\x45\xDF\xA3"}}, parseMatroska, 64 * kGiB},
    {"mp3", "mp3", {{0, "ID3"}, {0, "\xFF\xFB"}, {0, "\xFF\xF3"}}, parseMp3, 1 * kGiB},
    {"ogg", "ogg", {{0, "OggS"}}, parseOgg, 4 * kGiB},
    {"flac", "flac", {{0, "fLaC"}}, parseFlac, 4 * kGiB},
    {"ole", "ole", {{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"}}, parseOle2, 4 * kGiB},
    {"rtf", "rtf", {{0, "{\\rtf"}}, parseRtf, 512 * kMiB},
    {"xz", "xz", {{0, std::string_view("\xFD" "7zXZ\0", 6)}}, parseXz, 64 * kGiB},
    {"7z", "7z", {{0, "7z\xBC\xAF\x27\x1C"}}, parse7z, 64 * kGiB},
    {"rar", "rar", {{0, std::string_view("Rar!\x1A\x07", 6)}}, parseRar, 64 * kGiB},
    {"gz", "gz", {{0, "\x1F\x8B\x08"}}, parseGzip, 64 * kGiB},
    {"txt", "txt", {}, parseText, 64 * kMiB, false, true},
};

}  // namespace

std::span<const CarveFormat> carveFormats() { return kFormats; }

const CarveFormat* carveFormatNamed(std::string_view name) {
  for (const CarveFormat& f : kFormats)
    if (f.name == name) return &f;
  return nullptr;
}

CarveFind completeFind(uint64_t length) {
  CarveFind f;
  f.outcome = length > 0 ? CarveOutcome::complete : CarveOutcome::none;
  f.length = length;
  return f;
}

CarveFind partialFind(uint64_t length) {
  CarveFind f;
  f.outcome = length > 0 ? CarveOutcome::partial : CarveOutcome::none;
  f.length = length;
  return f;
}

uint64_t firstZeroSector(CarveBytes& b, uint64_t from, uint64_t to) {
  constexpr uint64_t kSector = 512;
  std::array<uint8_t, kSector> sector{};
  for (uint64_t at = (from + kSector - 1) / kSector * kSector; at < to; at += kSector) {
    if (!b.read(at, sector)) return std::min(to, b.limit());
    bool zero = true;
    for (uint8_t c : sector) zero = zero && c == 0;
    if (zero) return at;
  }
  return to;
}

int64_t civilSeconds(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return 0;
  // Days from civil (proleptic Gregorian), counted from 1970-01-01.
  int y = year - (month <= 2 ? 1 : 0);
  int era = y / 400;
  int yoe = y - era * 400;
  int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = int64_t{era} * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t parseDateTimeText(std::string_view t) {
  if (t.size() < 19) return 0;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  bool exif = t[4] == ':' && t[7] == ':' && t[10] == ' ';
  bool iso = t[4] == '-' && t[7] == '-' && (t[10] == 'T' || t[10] == ' ');
  if (!(exif || iso) || t[13] != ':' || t[16] != ':') return 0;
  return civilSeconds(num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2));
}

}  // namespace kv
