#include "cli/text_table.h"

#include <algorithm>
#include <utility>

namespace kv {

size_t utf8Width(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += '?';  // a C1 control (U+0080-U+009F; U+009B starts an escape sequence)
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

void widen(std::vector<size_t>& widths, const std::vector<std::string>& row) {
  if (widths.size() < row.size()) widths.resize(row.size(), 0);
  for (size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], utf8Width(row[k]));
}

// One line of cells already made printable; the last column is never padded.
std::string formatLine(const std::vector<std::string>& row, const std::vector<size_t>& widths,
                       const std::vector<bool>& right) {
  std::string line;
  for (size_t k = 0; k < row.size(); ++k) {
    const bool last = k + 1 == row.size();
    const size_t width = utf8Width(row[k]);
    const size_t pad = k < widths.size() && widths[k] > width ? widths[k] - width : 0;
    const bool toRight = k < right.size() && right[k];
    if (toRight) line.append(pad, ' ');
    line += row[k];
    if (!toRight && !last) line.append(pad, ' ');
    if (!last) line += "  ";
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line += '\n';
  return line;
}

std::vector<std::string> printableCells(const std::vector<std::string>& cells) {
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (const std::string& c : cells) out.push_back(printable(c));
  return out;
}

}  // namespace

TextTable::TextTable(std::vector<std::string> headers, std::vector<bool> rightAligned)
    : right_(std::move(rightAligned)) {
  rows_.push_back(std::move(headers));
}

void TextTable::add(std::vector<std::string> cells) {
  for (std::string& c : cells) c = printable(c);
  rows_.push_back(std::move(cells));
}

std::string TextTable::text() const {
  std::vector<size_t> widths;
  for (const auto& row : rows_) widen(widths, row);
  std::string out;
  for (const auto& row : rows_) out += formatLine(row, widths, right_);
  return out;
}

StreamedTable::StreamedTable(std::vector<std::string> headers, std::vector<bool> rightAligned)
    : headers_(std::move(headers)), right_(std::move(rightAligned)) {
  widen(widths_, headers_);
}

void StreamedTable::measure(const std::vector<std::string>& cells) {
  widen(widths_, printableCells(cells));
}

std::string StreamedTable::headerLine() const { return formatLine(headers_, widths_, right_); }

std::string StreamedTable::line(const std::vector<std::string>& cells) const {
  return formatLine(printableCells(cells), widths_, right_);
}

}  // namespace kv
