#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "logging/logger.h"
#include "sdkerrors/error.h"
#include "upload/client.h"
#include "upload/progress.h"

namespace pelmora::upload {

// One release file after checking.
struct fileDescriptor {
  std::string filePath;  // as the caller passed it
  std::string filename;  // base name: the published name
  std::int64_t fileSize = 0;
};

struct describedFiles {
  std::vector<fileDescriptor> files;
  std::int64_t totalSize = 0;
};

// Checks the release files in order: each must be a regular upload file and
// no two may share a base name.
sdkerrors::Result<describedFiles> describeFiles(const std::vector<std::string>& paths);

// The last non-empty piece of the path split at "/" and "\"; a path made
// only of separators is returned unchanged.
std::string extractFilename(const std::string& path);

// Publishes release files as one new version of a package channel.
struct Service {
  upload::Client& Client;
  logging::Logger* Logger = nullptr;  // absent: nothing is logged
  std::ostream& Stdout;
  bool IsTTY = false;
  std::string BaseURL;  // the service's web address, for printed links
  nowFunc Now = ctx::Clock::now;

  // Checks the files, opens a session, uploads them with a live progress
  // line, submits the version and prints its page and download links. A
  // failure after the session was opened marks the session "failed".
  // Concurrency 0 means 4; an empty channel slug means "package".
  sdkerrors::Error Run(const ctx::Context& context, int concurrency, const std::vector<std::string>& paths,
                       const std::string& version, const std::string& changelog, const std::string& channelSlug);

  void logInfo(const std::string& text);
  void logOnly(const std::string& text);
};

// "upload concurrency must be between 1 and 8" outside 1 to 8, after 0
// became the default of 4.
sdkerrors::Result<int> effectiveConcurrency(int concurrency);

// Marks the session "failed" with the workflow error's text and returns
// what the run ends with: the workflow error, or, when the session could
// not be marked, both texts on two lines (the workflow error not wrapped).
// After an interrupt the mark is sent on a short-lived context of its own,
// so that the service still learns why the session ended.
sdkerrors::Error markSessionFailed(statusClient& client, const ctx::Context& context, const std::string& sessionID,
                                   const sdkerrors::Error& workflowErr);

}  // namespace pelmora::upload
