#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "publish/exclude.h"
#include "sdkerrors/error.h"

namespace pelmora::publish {

// One file of a publication after checking.
struct PublishedFile {
  // Where it is read: a release file's path as the caller passed it, a site
  // file's directory (as passed) joined with its path below it.
  std::string filePath;
  // The published name: a release file's base name, a site file's
  // "/"-separated path below the site's root.
  std::string name;
  std::int64_t fileSize = 0;
  // A site file as the walk saw it; the upload must read this very file.
  std::optional<platform::FileInfo> listed = std::nullopt;
};

struct PublishedFiles {
  std::vector<PublishedFile> files;
  std::int64_t totalSize = 0;
  // Published names left out by exclude patterns; a directory's ends in "/".
  std::vector<std::string> excluded = {};
};

// Checks the release files in order: each must be a regular upload file
// whose base name is neither "." nor "..", and no two may share a base name.
sdkerrors::Result<PublishedFiles> describeFiles(const std::vector<std::string>& paths);

// The last non-empty piece of the path split at "/" and "\"; a path made
// only of separators is returned unchanged.
std::string extractFilename(const std::string& path);

// Every regular file below `directory`, hidden ones included, sorted by
// name in byte order. Symbolic links are neither followed nor uploaded,
// other special files are skipped, and a file the upload would refuse
// (above 5 GiB) fails the whole walk. A "\" in a file name separates like
// "/" when `backslashSeparates` (the system's own rule unless a test says
// otherwise) and fails the walk when not; so does a name with an empty,
// "." or ".." segment, and a name that two files would share. What
// `excludes` leaves out is neither checked nor entered, only named.
sdkerrors::Result<PublishedFiles> describeSiteFiles(const std::string& directory,
                                                    bool backslashSeparates = platform::IsPathSeparator('\\'),
                                                    const ExcludeRules& excludes = {});

}  // namespace pelmora::publish
