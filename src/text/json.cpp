#include "text/json.h"

#include <nlohmann/json.hpp>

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

}  // namespace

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
