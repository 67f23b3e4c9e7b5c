#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdkerrors/error.h"

namespace pelmora::site {

// One file of a site.
struct siteFile {
  std::string filePath;      // the directory as passed, joined with the path below it
  std::string relativePath;  // below the root, "/"-separated: the published name
  std::int64_t fileSize = 0;
};

struct siteFiles {
  std::vector<siteFile> files;  // sorted by relativePath, byte order
  std::int64_t totalSize = 0;
};

// Every regular file below `directory`, hidden ones included. Symbolic
// links are neither followed nor uploaded, other special files are skipped,
// and a file the upload would refuse (above 5 GiB) fails the whole walk.
sdkerrors::Result<siteFiles> describeSiteFiles(const std::string& directory);

}  // namespace pelmora::site
