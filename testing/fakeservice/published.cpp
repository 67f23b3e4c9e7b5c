/*
 * Serves published package and site files by streaming the object store's files from disk. A
 * request's raw target is split on "/" and each segment is decoded on its own. findObject then
 * maps the slug, version and filename to a stored object through the project's versions and the
 * store's ObjectPath. streamObject hands that object to a content provider in chunks of at most
 * 256 KiB, flipping the lowest bit of the middle byte for names the store marks as corrupted.
 */
#include "fakeservice/published.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "fakeservice/object_store.h"
#include "platform/files.h"
#include "platform/utf8_path.h"

namespace pelmora::fakeservice {

namespace {

constexpr const char* downloadsPrefix = "/api/downloads/";
constexpr const char* sitesPrefix = "/sites/";
constexpr size_t chunkSize = 256 << 10;

// A stored object opened for a reply; the content provider owns it, so it is
// closed when the reply is done with, however it ends.
class OpenObject {
 public:
  // A file that fails to open or is not regular leaves size_ empty, which Usable reports. A
  // 10-byte object has byte 5 flipped, and an empty one has none.
  OpenObject(const std::filesystem::path& path, bool corrupt) {
    auto opened = platform::File::OpenRead(platform::UTF8FromPath(path));
    if (!opened) return;
    file_ = std::move(*opened);
    auto info = file_->Info();
    if (info && info->Regular) size_ = static_cast<size_t>(info->Size);
    if (corrupt && size_ && *size_ > 0) flipAt_ = *size_ / 2;
  }

  // Whether it is an open regular file.
  bool Usable() const { return size_.has_value(); }
  size_t Size() const { return *size_; }

  // Sends up to `length` bytes from `offset`; false when nothing could be read or sent.
  bool Send(size_t offset, size_t length, httplib::DataSink& sink) {
    buffer_.resize(std::min(length, chunkSize));
    auto got = file_->ReadAt(buffer_.data(), buffer_.size(), static_cast<std::int64_t>(offset));
    // Reading nothing, as at or past the end, returns false, which ends the reply.
    if (!got || *got == 0) return false;
    // Only the chunk that covers flipAt_ changes, at its place in the buffer. With flipAt_ 5 and
    // 10 bytes read at offset 0, buffer_[5] is toggled. Every range that covers the byte sees the
    // same changed value.
    if (flipAt_ && *flipAt_ >= offset && *flipAt_ < offset + *got) buffer_[*flipAt_ - offset] ^= 0x01;
    return sink.write(buffer_.data(), *got);
  }

 private:
  std::unique_ptr<platform::File> file_;
  std::optional<size_t> size_;
  std::optional<size_t> flipAt_;
  std::vector<char> buffer_;
};

bool streamObject(const std::filesystem::path& path, const std::string& contentType, httplib::Response& res,
                  bool corrupt) {
  // Shared, so the provider's copy keeps the file open for as long as the server holds the
  // provider.
  auto object = std::make_shared<OpenObject>(path, corrupt);
  if (!object->Usable()) return false;
  res.set_content_provider(object->Size(), contentType,
                           [object](size_t offset, size_t length, httplib::DataSink& sink) {
                             return object->Send(offset, length, sink);
                           });
  return true;
}

// The path of the request target as sent, escapes intact: a version or a
// filename may hold an escaped "/", which must not split it.
std::string rawPath(const httplib::Request& req) { return req.target.substr(0, req.target.find('?')); }

// Splits on every "/", keeping empty segments, and decodes each one separately so an escaped "/"
// stays inside its segment: "a/b%2Fc/" gives "a", "b/c" and "". For the last segment end is npos,
// and substr takes the rest of the string.
std::vector<std::string> decodedSegments(const std::string& rawPath) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    size_t end = rawPath.find('/', start);
    segments.push_back(httplib::detail::decode_url(rawPath.substr(start, end - start), false));
    if (end == std::string::npos) return segments;
    start = end + 1;
  }
}

// Task IDs of a restored state come from a file on disk; only a plain name
// may become a path below the store.
bool plainName(const std::string& name) {
  // Letters, digits, "-" and "_" only, so no "/" or "." reaches ObjectPath, and an empty ID is
  // refused.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

std::string extensionOf(const std::string& filename) {
  // The text after the last dot, lowercased, unless a "/" follows that dot: "img.v2/logo" gives ""
  // and "a/Page.HTML" gives "html".
  auto dot = filename.rfind('.');
  if (dot == std::string::npos || filename.find('/', dot) != std::string::npos) return "";
  std::string extension = filename.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// What a browser needs to render a site; anything else is a download.
std::string siteContentType(const std::string& filename) {
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
      {"map", "application/json"},          {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml"},           {"svg", "image/svg+xml"},
      {"png", "image/png"},                 {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},               {"gif", "image/gif"},
      {"webp", "image/webp"},               {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},                {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},         {"pdf", "application/pdf"},
  };
  const std::string extension = extensionOf(filename);
  for (const auto& [known, type] : types) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

// RFC 6266 form, so no filename can break out of the header.
std::string attachmentDisposition(const std::string& filename) {
  // Every byte outside letters, digits and "-._~" becomes %XX in uppercase hex, including each
  // byte of a UTF-8 character: "my file.zip" becomes "my%20file.zip".
  std::string encoded;
  for (unsigned char c : filename) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return "attachment; filename*=UTF-8''" + encoded;
}

void replyDownloadNotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content(R"({"error":{"code":"NOT_FOUND","message":"no such published file"}})", "application/json");
}

void replySiteNotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found", "text/plain; charset=utf-8");
}

// Where the newest version `version` of the project keeps `filename`:
// among package versions, or among site versions.
std::optional<std::filesystem::path> findObject(FakeService& service, const std::string& slug,
                                                const std::string& version, const std::string& filename,
                                                bool site) {
  auto project = service.API().Project(slug);
  if (!project || project->slug != slug) return std::nullopt;
  const auto versions = service.API().Versions(project->id);
  // Searches from the end of the list backward, so when several versions share a number, the last
  // one listed is served.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    // A version with an empty siteURL is a package version, and site picks which kind is searched.
    if (it->versionNumber != version || it->siteURL.empty() == site) continue;
    for (const auto& artifact : it->artifacts) {
      if (artifact.filename == filename && plainName(artifact.uploadTaskID)) {
        return service.Store().ObjectPath(artifact.uploadTaskID);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void Published::Mount(httplib::Server& server) {
  server.Get(R"(/api/downloads/.+)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string raw = rawPath(req);
    // The route pattern matched the decoded path, so the raw target must also carry the prefix
    // literally.
    if (raw.rfind(downloadsPrefix, 0) != 0) return replyDownloadNotFound(res);
    const auto segments = decodedSegments(raw.substr(std::strlen(downloadsPrefix)));
    // The path must have exactly slug, version and filename. A literal "/" in the filename adds a
    // segment and gives 404, while an escaped one stays in the name.
    if (segments.size() != 3) return replyDownloadNotFound(res);
    const auto& [slug, version, filename] = std::tie(segments[0], segments[1], segments[2]);
    auto object = findObject(service_, slug, version, filename, false);
    // Corruption is keyed by filename alone, so it applies to that name in every project and
    // version.
    const bool corrupt = service_.Store().ServedCorrupted(filename);
    if (!object || !streamObject(*object, "application/octet-stream", res, corrupt)) {
      return replyDownloadNotFound(res);
    }
    res.set_header("Content-Disposition", attachmentDisposition(filename));
  });

  server.Get(R"(/sites/.+)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string raw = rawPath(req);
    if (raw.rfind(sitesPrefix, 0) != 0) return replySiteNotFound(res);
    const auto segments = decodedSegments(raw.substr(std::strlen(sitesPrefix)));
    if (segments.size() < 2) return replySiteNotFound(res);
    // The site's own relative links resolve only below the version's slash.
    if (segments.size() == 2) return res.set_redirect(raw + "/", 301);

    // Later segments join back with "/": "/sites/p/1.0/docs/" gives "docs/" and "/sites/p/1.0/"
    // gives "", and the next line turns them into "docs/index.html" and "index.html".
    std::string file = segments[2];
    for (auto segment = segments.begin() + 3; segment != segments.end(); ++segment) file += "/" + *segment;
    if (file.empty() || file.back() == '/') file += "index.html";
    const auto& slug = segments[0];
    const auto& version = segments[1];
    auto object = findObject(service_, slug, version, file, true);
    if (object && streamObject(*object, siteContentType(file), res, service_.Store().ServedCorrupted(file))) {
      res.set_header("X-Content-Type-Options", "nosniff");
      return;
    }
    // A path naming a directory, such as "docs" when "docs/index.html" exists, is redirected to
    // its slash form. An object that is found but unreadable also falls through to here.
    if (findObject(service_, slug, version, file + "/index.html", true)) return res.set_redirect(raw + "/", 301);
    replySiteNotFound(res);
  });
}

}  // namespace pelmora::fakeservice
