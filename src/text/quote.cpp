#include "text/quote.h"

#include <fmt/format.h>

#include "text/utf8.h"

namespace pelmora::text {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Close to Go's unicode.IsPrint for what file names and flag values hold.
bool isPrintable(char32_t rune) {
  if (rune < 0x20 || rune == 0x7F) return false;
  if (rune >= 0x80 && rune < 0xA0) return false;
  if (rune == 0xA0 || rune == 0xAD) return false;
  if (rune >= 0x2000 && rune <= 0x200F) return false;
  if (rune >= 0x2028 && rune <= 0x202F) return false;
  if (rune >= 0x205F && rune <= 0x206F) return false;
  if (rune == 0x3000 || rune == 0xFEFF) return false;
  if (rune >= 0xFFF9 && rune <= 0xFFFB) return false;
  if ((rune & 0xFFFE) == 0xFFFE) return false;
  return true;
}

// C0, DEL and C1: what a terminal may act on instead of showing.
bool isControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7F && rune < 0xA0); }

bool isControlBesidesTabAndLineFeed(char32_t rune) { return isControl(rune) && rune != '\t' && rune != '\n'; }

bool quoteEscapes(char32_t rune) { return rune == '"' || rune == '\\' || !isPrintable(rune); }

void appendEscape(std::string& out, char32_t rune) {
  switch (rune) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default:
      if (rune < 0x80) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
      } else if (rune < 0x10000) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
      } else {
        out += fmt::format("\\U{:08x}", static_cast<unsigned>(rune));
      }
  }
}

// Copies `text`, writing invalid bytes and the runes `escaped` picks as escapes.
void appendEscaped(std::string& out, std::string_view text, bool (*escaped)(char32_t)) {
  for (size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    size_t length = DecodeRune(text, i, rune);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (escaped(rune)) {
      appendEscape(out, rune);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
}

std::string escaped(std::string_view text, bool (*escapes)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, escapes);
  return out;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  appendEscaped(out, text, quoteEscapes);
  out += '"';
  return out;
}

std::string Printable(std::string_view text) { return escaped(text, isControlBesidesTabAndLineFeed); }

std::string PrintableLine(std::string_view text) { return escaped(text, isControl); }

std::string TrimSpace(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && isSpace(static_cast<unsigned char>(text[first]))) ++first;
  size_t last = text.size();
  while (last > first && isSpace(static_cast<unsigned char>(text[last - 1]))) --last;
  return std::string(text.substr(first, last - first));
}

}  // namespace pelmora::text
