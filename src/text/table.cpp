#include "text/table.h"

#include <algorithm>

#include "text/quote.h"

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

void TableWriter::Row(std::initializer_list<std::string_view> cells) {
  const char* separator = "";
  for (std::string_view cell : cells) {
    pending_ += separator;
    pending_ += PrintableLine(cell);
    separator = "\t";
  }
  pending_ += '\n';
}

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

  settleColumnWidths();
  writeLines();
  lines_.clear();
  out_.flush();
  if (!out_) return sdkerrors::New("write table: output error");
  return {};
}

// A line has a cell in a column when text follows that cell, so a block of
// one column always lies within a block of the column to its left: column
// by column, each run of lines long enough forms one block.
void TableWriter::settleColumnWidths() {
  for (size_t column = 0;; ++column) {
    auto inColumn = [column](const Line& cells) { return cells.size() > column + 1; };
    if (std::none_of(lines_.begin(), lines_.end(), inColumn)) return;
    for (auto at = lines_.begin(); at != lines_.end();) {
      at = std::find_if(at, lines_.end(), inColumn);
      auto blockEnd = std::find_if_not(at, lines_.end(), inColumn);
      size_t width = 0;
      for (auto it = at; it != blockEnd; ++it) width = std::max(width, (*it)[column].width + padding);
      for (; at != blockEnd; ++at) (*at)[column].columnWidth = width;
    }
  }
}

void TableWriter::writeLines() {
  for (size_t i = 0; i < lines_.size(); ++i) {
    for (const Cell& cell : lines_[i]) {
      out_ << cell.text;
      if (cell.columnWidth > 0) out_ << std::string(cell.columnWidth - cell.width, ' ');
    }
    if (i + 1 < lines_.size()) out_ << '\n';
  }
}

}  // namespace pelmora::text
