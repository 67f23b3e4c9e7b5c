#include "client/escape.h"

namespace pelmora::client {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

bool staysInPathSegment(unsigned char c) {
  return isUnreserved(c) || c == ':' || c == '@' || c == '&' || c == '=' || c == '+' || c == '$';
}

bool isNothing(unsigned char) { return false; }

void appendPercent(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0x0F];
}

// Keeps the bytes `stays` accepts, writes a blank as "+" when asked, and
// every other byte as %XX.
std::string escape(std::string_view text, bool (*stays)(unsigned char), bool blankAsPlus) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (stays(c)) {
      out += static_cast<char>(c);
    } else if (blankAsPlus && c == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

}  // namespace

std::string PathEscape(std::string_view segment) {
  // "." and ".." would name this resource or its parent, not a segment.
  if (segment == "." || segment == "..") return escape(segment, isNothing, false);
  return escape(segment, staysInPathSegment, false);
}

std::string QueryEscape(std::string_view value) { return escape(value, isUnreserved, true); }

}  // namespace pelmora::client
