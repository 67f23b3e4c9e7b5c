#pragma once

#include <string>

#include "config/config.h"

namespace pelmora::config {

// A file record with the path of the file it came from.
struct ConsultedFileConfig {
  FileConfig record;
  std::string path;
  sdkerrors::Error err;
};

// Reads the client home's file, or the legacy home's while the client home
// holds none.
ConsultedFileConfig readFileConfigWithLegacyFallback(const std::string& home);

}  // namespace pelmora::config
