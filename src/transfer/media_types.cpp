#include "client/media_types.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/platform.h"

namespace pelmora::client {

namespace {

const char* const defaultContentType = "application/octet-stream";

const mediaTypeTable& builtinMediaTypes() {
  static const mediaTypeTable table = [] {
    struct group {
      const char* type;
      std::vector<const char*> extensions;
    };
    const group groups[] = {
        {"application/gzip", {".gz"}},
        {"application/json", {".json"}},
        {"application/msword", {".doc"}},
        {"application/octet-stream", {".bin", ".com", ".exe"}},
        {"application/pdf", {".pdf"}},
        {"application/postscript", {".ai", ".eps", ".ps"}},
        {"application/rdf+xml", {".rdf"}},
        {"application/rtf", {".rtf"}},
        {"application/vnd.android.package-archive", {".apk"}},
        {"application/vnd.ms-excel", {".xls"}},
        {"application/vnd.ms-powerpoint", {".ppt"}},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {".pptx"}},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {".xlsx"}},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {".docx"}},
        {"application/wasm", {".wasm"}},
        {"application/xhtml+xml", {".xht", ".xhtml"}},
        {"application/zip", {".zip"}},
        {"audio/flac", {".flac"}},
        {"audio/mp4", {".m4a"}},
        {"audio/mpeg", {".mp3"}},
        {"audio/ogg", {".oga", ".ogg", ".opus"}},
        {"audio/wav", {".wav"}},
        {"audio/webm", {".webm"}},
        {"image/apng", {".apng"}},
        {"image/avif", {".avif"}},
        {"image/bmp", {".bmp"}},
        {"image/gif", {".gif"}},
        {"image/jpeg", {".jfif", ".jpeg", ".jpg", ".pjp", ".pjpeg"}},
        {"image/png", {".png"}},
        {"image/svg+xml", {".svg"}},
        {"image/tiff", {".tif", ".tiff"}},
        {"image/vnd.microsoft.icon", {".ico"}},
        {"image/webp", {".webp"}},
        {"image/x-xbitmap", {".xbm"}},
        {"message/rfc822", {".eml"}},
        {"text/calendar; charset=utf-8", {".ics"}},
        {"text/css; charset=utf-8", {".css"}},
        {"text/csv; charset=utf-8", {".csv"}},
        {"text/html; charset=utf-8", {".ehtml", ".htm", ".html", ".shtml"}},
        {"text/javascript; charset=utf-8", {".js", ".mjs"}},
        {"text/plain; charset=utf-8", {".text", ".txt"}},
        {"text/vtt; charset=utf-8", {".vtt"}},
        {"text/xml; charset=utf-8", {".xbl", ".xml", ".xsl"}},
        {"video/mp4", {".mp4"}},
        {"video/ogg", {".ogv"}},
    };
    mediaTypeTable built;
    for (const auto& [type, extensions] : groups) {
      for (const char* extension : extensions) built.emplace(extension, type);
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
  if (auto type = find(builtinMediaTypes(), extension)) return *type;
  if (auto type = find(system, extension)) return *type;
  return defaultContentType;
}

mediaTypeTable systemMediaTypes(const std::map<std::string, std::string>& registered) {
  mediaTypeTable table;
  for (const auto& [extension, type] : registered) {
    std::string usable = type;
    if (lower(usable).rfind("text/", 0) == 0 && !namesCharset(usable)) usable += "; charset=utf-8";
    bool plainJavaScript = lower(extension) == ".js" && lower(usable) == "text/plain; charset=utf-8";
    if (!plainJavaScript) table[lower(extension)] = usable;
  }
  return table;
}

}  // namespace pelmora::client
