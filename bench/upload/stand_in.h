#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "upload/child_process.h"

namespace pelmora::bench {

// Requests the stand-in logged: API calls and PUTs to the store.
struct RequestCounts {
  int api = 0;
  int puts = 0;
};

// How long the stand-in holds its replies: the API's, and the store's
// (none: as long as the API's).
struct Latency {
  int apiMs = 0;
  std::optional<int> storeMs{};
};

// A pelmora-dev-service with its data in `dataDir`, cutting uploads into
// parts of `partMiB`, running until Stop or destruction.
class StandIn {
 public:
  StandIn(const std::filesystem::path& binary, const std::filesystem::path& dataDir, int partMiB,
          const Latency& latency = {});

  const std::string& BaseURL() const { return baseURL_; }
  const std::string& Token() const { return token_; }

  // Signed URLs for single PUTs of files of these sizes (each at most the
  // part size), asked for in one new session the way the client asks.
  std::vector<std::string> SingleUploadURLs(const std::vector<std::int64_t>& sizes) const;

  // The requests logged since the last call.
  RequestCounts TakeRequestCounts();

  // The stand-in's own cost over its whole run.
  ProcessFigures Stop() { return process_.Stop(); }

 private:
  void awaitInfo(const std::filesystem::path& dataDir);

  std::filesystem::path log_;
  ChildProcess process_;
  std::string baseURL_;
  std::string token_;
  std::uintmax_t logRead_ = 0;
};

}  // namespace pelmora::bench
