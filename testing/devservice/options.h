#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sdkerrors/error.h"

namespace pelmora::devservice {

struct Options {
  std::filesystem::path dataDir;
  int port = 0;  // 0: any free port
  int partMiB = 0;  // 0: the store's default
  // PEM files; when both are given it serves HTTPS and names itself localhost.
  std::filesystem::path tlsCertificate;
  std::filesystem::path tlsKey;
  // A folder as scripts/release writes it, served as the client's releases.
  std::filesystem::path releases;
  bool help = false;
};

// Reads the command line (without the program name).
sdkerrors::Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string Usage();

}  // namespace pelmora::devservice
