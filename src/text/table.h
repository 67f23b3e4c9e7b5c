#pragma once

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
  // Writes the aligned text, the unfinished last line included.
  sdkerrors::Error Flush();

 private:
  struct Cell {
    std::string text;
    size_t width;
  };
  using Line = std::vector<Cell>;

  void format(size_t first, size_t last, std::vector<size_t>& widths);
  void writeLines(size_t first, size_t last, const std::vector<size_t>& widths);

  std::ostream& out_;
  std::vector<Line> lines_;
  std::string pending_;
};

}  // namespace pelmora::text
