/*
 * Picks a content type from a name's extension. It looks in a built-in table parsed once from text
 * and in the system's registrations read once, in the order the platform chooses, and falls back
 * to application/octet-stream.
 */
#include "transfer/media_types.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "platform/system.h"
#include "transfer/builtin_media_types.h"

namespace pelmora::transfer {

namespace {

const char* const defaultContentType = "application/octet-stream";

// The built-in table, from its "type | extensions" lines.
const mediaTypeTable& builtinMediaTypes() {
  // Built on the first call; C++ guarantees that concurrent first calls initialise it only once.
  static const mediaTypeTable table = [] {
    mediaTypeTable built;
    std::istringstream lines{std::string(builtinMediaTypeTable)};
    for (std::string line; std::getline(lines, line);) {
      auto bar = line.find(" | ");
      if (line.starts_with("#") || bar == std::string::npos) continue;
      std::istringstream extensions(line.substr(bar + 3));
      // Each whitespace-separated extension after the bar maps to the text before it; emplace
      // keeps the first type when an extension repeats.
      for (std::string extension; extensions >> extension;) built.emplace(extension, line.substr(0, bar));
    }
    return built;
  }();
  return table;
}

// Read once, on first use.
const mediaTypeTable& registeredMediaTypes() {
  static const mediaTypeTable table = systemMediaTypes(platform::RegisteredMediaTypes());
  return table;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// From the last dot to the end, unless a path separator follows the dot.
std::string extensionOf(const std::string& name) {
  // So "a.tar.gz" gives ".gz", "v1.2/readme" and "README" give "", and ".bashrc" gives itself.
  size_t dot = name.find_last_of(".");
  if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos) return "";
  return name.substr(dot);
}

const std::string* find(const mediaTypeTable& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

bool namesCharset(const std::string& type) { return lower(type).find("charset=") != std::string::npos; }

}  // namespace

std::string contentTypeFor(const std::string& name) { return contentTypeFor(name, registeredMediaTypes()); }

std::string contentTypeFor(const std::string& name, const mediaTypeTable& system) {
  // Both tables hold lower-case keys, so a lookup as written finds nothing
  // that the lower-case one would miss.
  std::string extension = lower(extensionOf(name));
  if (extension.empty()) return defaultContentType;
  const mediaTypeTable* first = &builtinMediaTypes();
  const mediaTypeTable* second = &system;
  if (platform::RegisteredMediaTypesComeFirst()) std::swap(first, second);
  if (auto type = find(*first, extension)) return *type;
  if (auto type = find(*second, extension)) return *type;
  return defaultContentType;
}

mediaTypeTable systemMediaTypes(const std::map<std::string, std::string>& registered) {
  mediaTypeTable table;
  for (const auto& [extension, type] : registered) {
    std::string usable = type;
    // The charset test ignores case: "text/css" gains "; charset=utf-8", while "text/html;
    // Charset=latin1" stays as it is.
    if (lower(usable).rfind("text/", 0) == 0 && !namesCharset(usable)) usable += "; charset=utf-8";
    // This is tested after the charset is added, so .js registered as bare "text/plain" is dropped
    // too.
    bool plainJavaScript = lower(extension) == ".js" && lower(usable) == "text/plain; charset=utf-8";
    // Keys are lower-cased, so when two registrations differ only in case, the later one in the
    // map's sorted order wins.
    if (!plainJavaScript) table[lower(extension)] = usable;
  }
  return table;
}

}  // namespace pelmora::transfer
