/*
 * Builds the list of files to publish, either from explicit paths named by their last path segment
 * or by walking a site directory. The walk descends depth first in sorted name order and skips
 * links and entries that are neither files nor directories. It consults ExcludeRules on each
 * relative name, records what it leaves out and does not enter excluded directories. Every
 * published name is checked for empty, "." and ".." segments. Duplicates are refused: by a set for
 * explicit paths, and by sorting and comparing neighbours for a site.
 */
#include "publish/files.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "platform/files.h"
#include "platform/paths.h"
#include "text/quote.h"
#include "transfer/batch.h"

namespace pelmora::publish {

namespace {

bool isDotSegment(std::string_view segment) { return segment.empty() || segment == "." || segment == ".."; }

// The service resolves a published name as a path: an empty, "." or ".."
// segment would name another file or none.
sdkerrors::Error checkPublishedName(const std::string& name, const std::string& path) {
  // For example, "a//b" and "a/" fail on their empty segment and "a/../b" fails on "..", while
  // "a/b.c" passes.
  size_t start = 0;
  for (;;) {
    size_t end = std::min(name.find('/', start), name.size());
    if (isDotSegment(std::string_view(name).substr(start, end - start))) {
      return sdkerrors::Errorf("invalid published name {} for {}: empty, \".\" or \"..\" segment",
                               text::Quote(name), path);
    }
    if (end == name.size()) return {};
    start = end + 1;
  }
}

// Published names use "/" only. A "\" separates where the system says so;
// elsewhere it is part of a file name, and replacing it would publish
// "a\b" over "a/b" and "..\x" as "../x".
sdkerrors::Result<std::string> sitePublishedName(std::string relative, const std::string& path,
                                                 bool backslashSeparates) {
  if (relative.find('\\') != std::string::npos) {
    if (!backslashSeparates) {
      return sdkerrors::Errorf("site file name holds a backslash, which is not a separator on this system: {}", path);
    }
    // With backslashSeparates, "a\b" becomes "a/b".
    std::replace(relative.begin(), relative.end(), '\\', '/');
  }
  if (auto err = checkPublishedName(relative, path)) return err;
  return relative;
}

// The list sorted by name: twins are neighbours.
sdkerrors::Error refuseTwins(const std::vector<PublishedFile>& sorted) {
  // The error names both paths of the first pair that share a name.
  auto twin = std::adjacent_find(sorted.begin(), sorted.end(),
                                 [](const PublishedFile& a, const PublishedFile& b) { return a.name == b.name; });
  if (twin == sorted.end()) return {};
  return sdkerrors::Errorf("duplicate site file name {}: {} and {}", text::Quote(twin->name), twin->filePath,
                           std::next(twin)->filePath);
}

// Collects a site's files under root_. excludes_ is held by reference and must outlive the walk.
class SiteWalk {
 public:
  SiteWalk(const std::string& root, bool backslashSeparates, const ExcludeRules& excludes)
      : root_(root), backslashSeparates_(backslashSeparates), excludes_(excludes) {}

  // Depth first, the entries of each directory in name order.
  sdkerrors::Error Walk(const std::string& relativeDir) {
    std::string dir = relativeDir.empty() ? root_ : platform::JoinPath(root_, relativeDir);
    auto names = platform::ListDirectory(dir);
    if (!names) return names.error();
    // Sorting the listed names makes the walk order, and so the excluded list, repeatable.
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
      // Relative names are built with "/" whatever the system's separator.
      std::string relative = relativeDir.empty() ? name : relativeDir + "/" + name;
      if (auto err = visit(relative)) return err;
    }
    return {};
  }

  // Callable only on an rvalue, since it moves the collected list out.
  PublishedFiles Collected() && { return std::move(collected_); }

 private:
  sdkerrors::Error visit(const std::string& relative) {
    std::string path = platform::JoinPath(root_, relative);
    auto status = platform::LinkStatPath(path);
    // A failure to stat any entry stops the whole walk with that error.
    if (!status) return status.error();
    // Links are never followed, and devices, pipes and sockets are no site content.
    if (status->Link) return {};
    // An excluded directory is recorded with a trailing "/" and returns before Walk, so nothing
    // inside it is visited or listed. Excluded entries that are neither regular files nor
    // directories are not recorded.
    if (excludes_.Excludes(relative, status->Directory)) {
      if (status->Directory) {
        collected_.excluded.push_back(relative + "/");
      } else if (status->Regular) {
        collected_.excluded.push_back(relative);
      }
      return {};
    }
    if (status->Directory) return Walk(relative);
    if (!status->Regular) return {};
    auto name = sitePublishedName(relative, path, backslashSeparates_);
    if (!name) return name.error();
    auto info = transfer::ValidateUploadFile(path, true);
    if (!info) return info.error();
    collected_.files.push_back(
        PublishedFile{.filePath = path, .name = std::move(*name), .fileSize = info->Size, .listed = *info});
    collected_.totalSize += info->Size;
    return {};
  }

  std::string root_;
  bool backslashSeparates_;
  const ExcludeRules& excludes_;
  PublishedFiles collected_;
};

}  // namespace

// Returns the last non-empty segment, splitting on both '/' and '\'. "dir/a.txt/" gives "a.txt",
// and a path with no such segment, like "//", is returned as it stands.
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

// Describes explicit file paths in the order given, each published under its last path segment.
// Two paths that share that segment are refused even when they are in different folders.
sdkerrors::Result<PublishedFiles> describeFiles(const std::vector<std::string>& paths) {
  PublishedFiles described;
  std::set<std::string> seen;
  for (const auto& path : paths) {
    if (path.empty()) return sdkerrors::New("file path must not be empty");
    auto info = transfer::ValidateUploadFile(path);
    if (!info) return info.error();
    std::string filename = extractFilename(path);
    if (auto err = checkPublishedName(filename, path)) return err;
    if (!seen.insert(filename).second) {
      return sdkerrors::Errorf("duplicate upload filename {}: use unique basenames", text::Quote(filename));
    }
    described.files.push_back(PublishedFile{.filePath = path, .name = filename, .fileSize = info->Size});
    described.totalSize += info->Size;
  }
  return described;
}

sdkerrors::Result<PublishedFiles> describeSiteFiles(const std::string& directory, bool backslashSeparates,
                                                    const ExcludeRules& excludes) {
  auto status = platform::StatPath(directory);
  if (!status) return status.error();
  if (!status->Directory) return sdkerrors::Errorf("path is not a directory: {}", directory);

  SiteWalk walk(directory, backslashSeparates, excludes);
  if (auto err = walk.Walk("")) return err;
  PublishedFiles collected = std::move(walk).Collected();
  // Fails when nothing was collected, including when every entry was excluded.
  if (collected.files.empty()) return sdkerrors::Errorf("directory is empty: {}", directory);
  // Stable, so twins are reported in the order the walk met them.
  std::stable_sort(collected.files.begin(), collected.files.end(),
                   [](const PublishedFile& a, const PublishedFile& b) { return a.name < b.name; });
  if (auto err = refuseTwins(collected.files)) return err;
  return collected;
}

}  // namespace pelmora::publish
