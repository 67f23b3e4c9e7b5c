#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "logging/logger.h"
#include "sdkerrors/error.h"
#include "site/client.h"
#include "site/files.h"
#include "upload/progress.h"

namespace pelmora::site {

// Renders the site upload's progress line; every admitted report is shown.
class siteProgress {
 public:
  siteProgress(const std::vector<siteFile>& files, std::int64_t totalSize, upload::progressDisplay& display,
               upload::nowFunc now);
  void Start();
  void Report(size_t index, std::string_view phase, std::int64_t uploadedBytes, std::int64_t totalBytes);

 private:
  const std::vector<siteFile>& files_;
  std::vector<std::int64_t> sent_;
  std::int64_t totalSize_;
  upload::progressDisplay& display_;
  upload::nowFunc now_;
  upload::progressThrottle throttle_;
  ctx::Clock::time_point start_;
};

// Publishes a built website directory as one new version of a static site channel.
struct Service {
  site::Client& Client;
  logging::Logger* Logger = nullptr;  // absent: nothing is logged
  std::ostream& Stdout;
  std::ostream& Stderr;  // receives the missing-homepage warning
  bool IsTTY = false;
  upload::nowFunc Now = ctx::Clock::now;

  // Collects the site's files, opens a session, uploads them with a running
  // progress line, submits the site and prints its address. A failure after
  // the session was opened marks the session "failed". Concurrency 0 means
  // 4; an empty channel slug means "static-site".
  sdkerrors::Error Run(const ctx::Context& context, int concurrency, const std::string& directory,
                       const std::string& version, const std::string& changelog, const std::string& channelSlug);

  void logInfo(const std::string& text);
  void logOnly(const std::string& text);
};

}  // namespace pelmora::site
