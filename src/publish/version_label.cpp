/*
 * Decides a publication's version label. It is the requested label trimmed of Unicode white space,
 * or, when nothing remains, "v-" followed by the hex of four random bytes. Trimming decodes UTF-8
 * forwards from the start and backwards from the end, and stops at the first rune that is not
 * space or cannot be decoded.
 */
#include "publish/version_label.h"

#include <array>

#include "platform/crypto.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace pelmora::publish {

namespace {

bool isUnicodeSpace(char32_t rune) {
  switch (rune) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Covers the spaces from U+2000 to U+200A.
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

// Byte length of the white space at the start of `text`.
size_t leadingSpace(std::string_view text) {
  size_t i = 0;
  char32_t rune = 0;
  while (i < text.size()) {
    size_t length = text::DecodeRune(text, i, rune);
    // A byte sequence that does not decode stops trimming, so the label keeps it and everything
    // after it.
    if (length == 0 || !isUnicodeSpace(rune)) break;
    i += length;
  }
  return i;
}

// Byte length of the white space at the end of `text`.
size_t trailingSpace(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Steps back over up to three continuation bytes to reach the start of the last rune.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t rune = 0;
    // The decoded rune must end exactly at end. Otherwise the tail is not one complete rune and
    // trimming stops.
    if (text::DecodeRune(text, start, rune) != end - start || !isUnicodeSpace(rune)) break;
    end = start;
  }
  return text.size() - end;
}

std::string_view trimUnicodeSpace(std::string_view text) {
  text.remove_prefix(leadingSpace(text));
  text.remove_suffix(trailingSpace(text));
  return text;
}

}  // namespace

bool VersionLabelGiven(std::string_view requested) { return !trimUnicodeSpace(requested).empty(); }

sdkerrors::Result<std::string> EffectiveVersionLabel(std::string_view requested) {
  std::string_view trimmed = trimUnicodeSpace(requested);
  if (!trimmed.empty()) return std::string(trimmed);
  return GenerateAutoVersionNumber();
}

sdkerrors::Result<std::string> GenerateAutoVersionNumber() { return GenerateAutoVersionNumber(platform::RandomBytes); }

sdkerrors::Result<std::string> GenerateAutoVersionNumber(const RandomSource& random) {
  std::array<std::uint8_t, 4> bytes{};
  if (auto err = random(bytes)) return sdkerrors::Wrapf(err, "failed to generate version number: {}", err);
  // Four bytes give eight hex digits after "v-".
  return "v-" + text::Hex(bytes);
}

}  // namespace pelmora::publish
