#include "text/json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace pelmora::text {

namespace {

// <, > and & occur only inside strings in encoded JSON, as do the two
// separator characters, so replacing them in the whole text is exact.
std::string escapeHTMLAndSeparators(const std::string& encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < encoded.size() && encoded[i + 1] == '\x80' &&
               (encoded[i + 2] == '\xA8' || encoded[i + 2] == '\xA9')) {
      out += encoded[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool endsScalar(char c) { return isJSONSpace(c) || std::string_view("[]{},:\"").find(c) != std::string_view::npos; }

struct ValueExtent {
  size_t end;    // where the first value ends; the text's length when it does not
  bool tooDeep;  // its arrays and objects nest deeper than maxJSONDepth
};

// Finds the first value's end without judging its syntax; the parser does
// that on the part found.
ValueExtent scanFirstValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isJSONSpace(text[i])) ++i;
  if (i < text.size() && text[i] != '[' && text[i] != '{' && text[i] != '"') {
    while (i < text.size() && !endsScalar(text[i])) ++i;
    return {i, false};
  }
  int depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return {i + 1, false};
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxJSONDepth) return {i, true};
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return {i + 1, false};
    }
  }
  return {text.size(), false};
}

}  // namespace

sdkerrors::Result<nlohmann::json> ParseJSON(std::string_view bytes, bool firstValueOnly) {
  // Structure is ASCII, so the bytes are measured before invalid UTF-8 is replaced.
  ValueExtent first = scanFirstValue(bytes);
  if (first.tooDeep) return sdkerrors::Errorf("invalid JSON: nested deeper than {} levels", maxJSONDepth);
  // Whatever follows the first value, the parser refuses at its first byte.
  std::string text = ValidUTF8(firstValueOnly ? bytes.substr(0, first.end) : bytes);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& failure) {
    return sdkerrors::Errorf("invalid JSON: {}", JSONFailure(failure));
  }
}

template <class Json>
std::string EncodeJSON(const Json& value, bool indented) {
  std::string encoded = value.dump(indented ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
  encoded = escapeHTMLAndSeparators(encoded);
  if (indented) encoded += '\n';
  return encoded;
}

template <class Json>
sdkerrors::Error WriteJSON(std::ostream& out, const Json& value) {
  out << EncodeJSON(value, true);
  out.flush();
  if (!out) return sdkerrors::New("write JSON output: stream error");
  return {};
}

std::string JSONFailure(const std::exception& failure) {
  std::string_view message = failure.what();
  if (auto tagEnd = message.find("] "); message.starts_with("[json.exception") && tagEnd != std::string_view::npos) {
    message.remove_prefix(tagEnd + 2);
  }
  return std::string(message);
}

template std::string EncodeJSON(const nlohmann::json&, bool);
template std::string EncodeJSON(const nlohmann::ordered_json&, bool);
template sdkerrors::Error WriteJSON(std::ostream&, const nlohmann::json&);
template sdkerrors::Error WriteJSON(std::ostream&, const nlohmann::ordered_json&);

}  // namespace pelmora::text
