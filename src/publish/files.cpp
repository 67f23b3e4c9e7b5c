#include "publish/files.h"

#include <algorithm>
#include <set>

#include "platform/files.h"
#include "platform/paths.h"
#include "text/quote.h"
#include "transfer/batch.h"

namespace pelmora::publish {

namespace {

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
    std::string dir = relativeDir.empty() ? root_ : platform::JoinPath(root_, relativeDir);
    auto names = platform::ListDirectory(dir);
    if (!names) return names.error();
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
      std::string relative = relativeDir.empty() ? name : relativeDir + "/" + name;
      if (auto err = visit(relative)) return err;
    }
    return {};
  }

  PublishedFiles Collected() && { return std::move(collected_); }

 private:
  sdkerrors::Error visit(const std::string& relative) {
    std::string path = platform::JoinPath(root_, relative);
    auto status = platform::LinkStatPath(path);
    if (!status) return status.error();
    // Links are never followed, and devices, pipes and sockets are no site content.
    if (status->Link) return {};
    if (status->Directory) return Walk(relative);
    if (!status->Regular) return {};
    auto info = transfer::ValidateUploadFile(path, true);
    if (!info) return info.error();
    collected_.files.push_back(
        PublishedFile{.filePath = path, .name = publishedName(relative), .fileSize = info->Size, .listed = *info});
    collected_.totalSize += info->Size;
    return {};
  }

  std::string root_;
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
  auto status = platform::StatPath(directory);
  if (!status) return status.error();
  if (!status->Directory) return sdkerrors::Errorf("path is not a directory: {}", directory);

  SiteWalk walk(directory);
  if (auto err = walk.Walk("")) return err;
  PublishedFiles collected = std::move(walk).Collected();
  if (collected.files.empty()) return sdkerrors::Errorf("directory is empty: {}", directory);
  std::sort(collected.files.begin(), collected.files.end(),
            [](const PublishedFile& a, const PublishedFile& b) { return a.name < b.name; });
  return collected;
}

}  // namespace pelmora::publish
