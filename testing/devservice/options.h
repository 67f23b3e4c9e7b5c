#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sdkerrors/error.h"

namespace pelmora::devservice {

// A program that the release downloads offer: the `platform` executable of
// release `version`.
struct Release {
  std::string version;
  std::string platform;  // a release platform key, such as "windows-amd64"
  std::string file;
};

// Paths are UTF-8, as the command line gives them.
struct Options {
  std::string dataDir;
  int port = 0;  // 0: any free port
  int partMiB = 0;  // 0: the store's default
  // How long every reply of the API and the store waits before it is sent;
  // the store's wait `storeLatency` instead, when given.
  std::chrono::milliseconds latency{0};
  std::optional<std::chrono::milliseconds> storeLatency;
  // PEM files; when both are given it serves HTTPS and names itself localhost.
  std::string tlsCertificate;
  std::string tlsKey;
  // In the order given; the last is also the latest.
  std::vector<Release> releases;
  // A folder as scripts/release writes it, served as the client's latest
  // release; it wins over `releases`.
  std::string releaseFolder;
  bool help = false;
};

// Reads the command line (without the program name).
sdkerrors::Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string Usage();

}  // namespace pelmora::devservice
