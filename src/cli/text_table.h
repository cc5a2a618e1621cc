// Aligned text columns for the subcommands' listings: every column as wide as its widest cell
// (counted in characters of UTF-8 text), two spaces apart; numbers right-aligned.
#pragma once

#include <string>
#include <vector>

namespace kv {

class TextTable {
 public:
  TextTable(std::vector<std::string> headers, std::vector<bool> rightAligned);
  void add(std::vector<std::string> cells);
  // The header line and every row; the last column is never padded.
  std::string text() const;

 private:
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> right_;
};

// The same layout for a listing too long to keep: every row is measured in a first pass
// (`measure`), then the header and the rows are formatted one at a time (`line`), each exactly
// as TextTable's text() would place it among the same rows.
class StreamedTable {
 public:
  StreamedTable(std::vector<std::string> headers, std::vector<bool> rightAligned);
  void measure(const std::vector<std::string>& cells);
  // The header line, with its newline.
  std::string headerLine() const;
  // One row's line, with its newline (a row wider than was measured pushes its neighbours).
  std::string line(const std::vector<std::string>& cells) const;

 private:
  std::vector<std::string> headers_;
  std::vector<bool> right_;
  std::vector<size_t> widths_;
};

// Characters (code points) of a UTF-8 text.
size_t utf8Width(const std::string& text);
// The text with every control character (below 20h, 7Fh, and the C1 controls U+0080-U+009F in
// UTF-8) shown as "?", so that a name read from a disk cannot move the cursor or end a line of
// the listing.
std::string printable(const std::string& text);

}  // namespace kv
