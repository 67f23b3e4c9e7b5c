#include "text/utf8.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace pelmora::text {

namespace {

struct Range {
  char32_t first, last;
};

// Characters a terminal draws two columns wide: the East Asian wide and
// full-width blocks and the emoji shown as pictures.
constexpr Range wideRanges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks and characters that take no column of their own.
constexpr Range zeroWidthRanges[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2060, 0x2064}, {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

template <size_t N>
bool within(const Range (&ranges)[N], char32_t rune) {
  auto after = std::upper_bound(std::begin(ranges), std::end(ranges), rune,
                                [](char32_t value, const Range& range) { return value < range.first; });
  return after != std::begin(ranges) && rune <= std::prev(after)->last;
}

// One character of a text: where it lies and the columns it takes.
struct Glyph {
  std::size_t offset, length, width;
};

std::vector<Glyph> glyphsOf(std::string_view text) {
  std::vector<Glyph> glyphs;
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    std::size_t length = DecodeRune(text, i, rune);
    std::size_t width = 1;
    if (length == 0) {
      length = 1;
    } else if (within(zeroWidthRanges, rune)) {
      width = 0;
    } else if (within(wideRanges, rune)) {
      width = 2;
    }
    glyphs.push_back({i, length, width});
    i += length;
  }
  return glyphs;
}

// How many glyphs from the start fit in `columns`; marks stay with the
// character before them.
std::size_t fittingFromStart(const std::vector<Glyph>& glyphs, std::size_t columns) {
  std::size_t used = 0, count = 0;
  while (count < glyphs.size() && used + glyphs[count].width <= columns) used += glyphs[count++].width;
  return count;
}

// How many glyphs from the end fit in `columns`, never starting with a mark.
std::size_t fittingFromEnd(const std::vector<Glyph>& glyphs, std::size_t columns) {
  std::size_t used = 0, count = 0;
  while (count < glyphs.size() && used + glyphs[glyphs.size() - 1 - count].width <= columns) {
    used += glyphs[glyphs.size() - 1 - count++].width;
  }
  while (count > 0 && glyphs[glyphs.size() - count].width == 0) --count;
  return count;
}

}  // namespace

std::size_t DecodeRune(std::string_view text, std::size_t i, char32_t& rune) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  if (length == 1) {
    rune = c;
    return 1;
  }
  rune = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (next & 0x3F);
  }
  static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < minimum[length] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return length;
}

std::string ValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t ascii = i;
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
    out.append(text.substr(i, ascii - i));
    i = ascii;
    if (i == text.size()) break;
    char32_t rune = 0;
    std::size_t length = DecodeRune(text, i, rune);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (const Glyph& glyph : glyphsOf(text)) width += glyph.width;
  return width;
}

std::string ShortenMiddle(std::string_view text, std::size_t columns) {
  if (DisplayWidth(text) <= columns) return std::string(text);
  if (columns == 0) return "";
  std::vector<Glyph> glyphs = glyphsOf(text);
  std::size_t room = columns - 1;
  std::size_t head = fittingFromStart(glyphs, (room + 1) / 2);
  std::size_t tail = fittingFromEnd(glyphs, room / 2);
  // Neither side can hold the whole text, so both end inside it.
  std::string shortened(text.substr(0, glyphs[head].offset));
  shortened += "\u2026";
  if (tail > 0) shortened += text.substr(glyphs[glyphs.size() - tail].offset);
  return shortened;
}

std::string_view CutToWidth(std::string_view text, std::size_t columns) {
  std::vector<Glyph> glyphs = glyphsOf(text);
  std::size_t count = fittingFromStart(glyphs, columns);
  return text.substr(0, count == glyphs.size() ? text.size() : glyphs[count].offset);
}

}  // namespace pelmora::text
