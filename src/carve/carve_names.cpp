#include "carve/carve_names.h"

#include <cstdio>

namespace kv {

namespace {

bool isDropped(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
         c == '"' || c == '<' || c == '>' || c == '|';
}

// The length of the UTF-8 sequence at text[i], or 0 when it is not a valid one.
size_t utf8Length(std::string_view text, size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

std::string timeText(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

}  // namespace

std::string cleanNamePart(std::string_view text, size_t maxBytes) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8Length(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    if (n == 1 && isDropped(static_cast<unsigned char>(text[i]))) {
      if (text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '/' || text[i] == '\\' ||
          text[i] == ':' || text[i] == '|')
        if (!out.empty() && out.back() != ' ') out.push_back(' ');
      ++i;
      continue;
    }
    if (n == 1 && text[i] == ' ' && (out.empty() || out.back() == ' ')) {
      ++i;
      continue;
    }
    if (out.size() + n > maxBytes) break;
    out.append(text.substr(i, n));
    i += n;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  size_t lead = out.find_first_not_of(". ");
  return lead == std::string::npos ? std::string() : out.substr(lead);
}

std::string carvedFileName(const CarvedFile& file) {
  std::string stem;
  std::string title = cleanNamePart(file.meta.title);
  if (!title.empty()) {
    stem = title;
  } else if (file.meta.time > 0) {
    stem = timeText(file.meta.time);
    if (std::string model = cleanNamePart(file.meta.model, 40); !model.empty()) stem += " " + model;
  } else {
    char sector[32];
    std::snprintf(sector, sizeof sector, " %08llu", static_cast<unsigned long long>(file.firstSector()));
    stem = std::string(file.extension) + sector;
  }
  if (!file.complete) stem += " (partial)";
  return stem + "." + std::string(file.extension);
}

}  // namespace kv
