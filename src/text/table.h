#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sdkerrors/error.h"

namespace pelmora::text {

// Aligns tab-separated cells into columns, as Go's text/tabwriter does with
// minimum width 0, padding 2 and blanks for padding. A cell is text ended
// by a tab; the text after a line's last tab is not aligned. A column block
// is a run of consecutive lines that have a cell in that column; each block
// is as wide as its widest cell (in characters) plus the padding. Lines are
// held until Flush.
class TableWriter {
 public:
  explicit TableWriter(std::ostream& out) : out_(out) {}
  void Write(std::string_view text);
  // Writes one line of tab-separated cells whose texts come from outside:
  // control characters in them, tab and line feed included, are shown as
  // escapes, so each text stays one cell.
  void Row(std::initializer_list<std::string_view> cells);
  // Writes the aligned text, the unfinished last line included.
  sdkerrors::Error Flush();

 private:
  struct Cell {
    std::string text;
    size_t width;            // in characters
    size_t columnWidth = 0;  // of its column block, padding included; 0 for a line's last cell
  };
  using Line = std::vector<Cell>;

  void settleColumnWidths();
  void writeLines();

  std::ostream& out_;
  std::vector<Line> lines_;
  std::string pending_;
};

}  // namespace pelmora::text
