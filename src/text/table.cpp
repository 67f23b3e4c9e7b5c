#include "text/table.h"

#include <algorithm>

namespace pelmora::text {

namespace {

constexpr size_t padding = 2;

size_t characterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

void TableWriter::Write(std::string_view text) { pending_.append(text); }

sdkerrors::Error TableWriter::Flush() {
  lines_.clear();
  lines_.emplace_back();
  std::string current;
  for (char c : pending_) {
    if (c != '\t' && c != '\n') {
      current += c;
      continue;
    }
    lines_.back().push_back({current, characterCount(current)});
    current.clear();
    if (c == '\n') lines_.emplace_back();
  }
  // An unfinished last line has a cell only when text follows its last tab.
  if (!current.empty()) lines_.back().push_back({current, characterCount(current)});
  pending_.clear();

  std::vector<size_t> widths;
  format(0, lines_.size(), widths);
  lines_.clear();
  out_.flush();
  if (!out_) return sdkerrors::New("write table: output error");
  return {};
}

// Lays out the lines [first, last) whose columns left of widths.size() are
// settled: each block of lines that has a cell in the next column gets that
// column's width, then the columns to its right are settled the same way.
void TableWriter::format(size_t first, size_t last, std::vector<size_t>& widths) {
  size_t column = widths.size();
  size_t printed = first;
  for (size_t at = first; at < last; ++at) {
    if (column + 1 >= lines_[at].size()) continue;
    writeLines(printed, at, widths);
    size_t blockStart = at;
    size_t width = 0;
    for (; at < last && column + 1 < lines_[at].size(); ++at) {
      width = std::max(width, lines_[at][column].width + padding);
    }
    widths.push_back(width);
    format(blockStart, at, widths);
    widths.pop_back();
    printed = at;
  }
  writeLines(printed, last, widths);
}

void TableWriter::writeLines(size_t first, size_t last, const std::vector<size_t>& widths) {
  for (size_t i = first; i < last; ++i) {
    const Line& cells = lines_[i];
    for (size_t j = 0; j < cells.size(); ++j) {
      out_ << cells[j].text;
      if (j < widths.size()) out_ << std::string(widths[j] - cells[j].width, ' ');
    }
    if (i + 1 < lines_.size()) out_ << '\n';
  }
}

}  // namespace pelmora::text
