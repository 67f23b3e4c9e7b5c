#include "publish/files.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "text/quote.h"
#include "transfer/batch.h"

namespace pelmora::publish {

namespace fs = std::filesystem;

namespace {

sdkerrors::Error fileSystemError(const char* operation, const fs::path& path, const std::error_code& code) {
  return sdkerrors::Errorf("{} {}: {}", operation, path.string(), code.message());
}

// Published names use "/" only, whatever separated them here.
std::string publishedName(std::string relative) {
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

class SiteWalk {
 public:
  explicit SiteWalk(const std::string& root) : root_(root) {}

  // Depth first, the entries of each directory in name order.
  sdkerrors::Error Walk(const std::string& relativeDir) {
    fs::path dir = relativeDir.empty() ? root_ : root_ / relativeDir;
    std::error_code code;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
      names.push_back(it->path().filename().string());
    }
    if (code) return fileSystemError("open", dir, code);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::string relative = relativeDir.empty() ? name : relativeDir + "/" + name;
      if (auto err = visit(relative)) return err;
    }
    return {};
  }

  PublishedFiles Collected() && { return std::move(collected_); }

 private:
  sdkerrors::Error visit(const std::string& relative) {
    fs::path path = root_ / relative;
    std::error_code code;
    fs::file_status status = fs::symlink_status(path, code);
    if (code) return fileSystemError("lstat", path, code);
    if (fs::is_directory(status)) return Walk(relative);
    // Links are never followed, and devices, pipes and sockets are no site content.
    if (!fs::is_regular_file(status)) return {};
    auto info = transfer::ValidateUploadFile(path.string());
    if (!info) return info.error();
    collected_.files.push_back(PublishedFile{.filePath = path.lexically_normal().string(),
                                             .name = publishedName(relative),
                                             .fileSize = info->Size});
    collected_.totalSize += info->Size;
    return {};
  }

  fs::path root_;
  PublishedFiles collected_;
};

}  // namespace

std::string extractFilename(const std::string& path) {
  std::string last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  return last.empty() ? path : last;
}

sdkerrors::Result<PublishedFiles> describeFiles(const std::vector<std::string>& paths) {
  PublishedFiles described;
  std::set<std::string> seen;
  for (const auto& path : paths) {
    if (path.empty()) return sdkerrors::New("file path must not be empty");
    auto info = transfer::ValidateUploadFile(path);
    if (!info) return info.error();
    std::string filename = extractFilename(path);
    if (!seen.insert(filename).second) {
      return sdkerrors::Errorf("duplicate upload filename {}: use unique basenames", text::Quote(filename));
    }
    described.files.push_back(PublishedFile{.filePath = path, .name = filename, .fileSize = info->Size});
    described.totalSize += info->Size;
  }
  return described;
}

sdkerrors::Result<PublishedFiles> describeSiteFiles(const std::string& directory) {
  std::error_code code;
  fs::file_status status = fs::status(directory, code);
  if (code) return fileSystemError("stat", directory, code);
  if (!fs::is_directory(status)) return sdkerrors::Errorf("path is not a directory: {}", directory);

  SiteWalk walk(directory);
  if (auto err = walk.Walk("")) return err;
  PublishedFiles collected = std::move(walk).Collected();
  if (collected.files.empty()) return sdkerrors::Errorf("directory is empty: {}", directory);
  std::sort(collected.files.begin(), collected.files.end(),
            [](const PublishedFile& a, const PublishedFile& b) { return a.name < b.name; });
  return collected;
}

}  // namespace pelmora::publish
