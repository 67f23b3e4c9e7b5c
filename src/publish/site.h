#pragma once

#include <ostream>
#include <string>

#include "ctx/context.h"
#include "logging/logger.h"
#include "publish/events.h"
#include "publish/exclude.h"
#include "publish/outcome.h"
#include "publish/progress.h"
#include "publish/session_client.h"
#include "publish/verify.h"
#include "publish/workflow.h"
#include "sdkerrors/error.h"

namespace pelmora::publish {

// Publishes a built website directory as one new version of a static site channel.
struct SiteService {
  SessionClient& Client;
  logging::Logger* Logger = nullptr;  // absent: nothing is logged
  std::ostream& Stdout;
  std::ostream& Stderr;  // receives the missing-homepage warning
  bool IsTTY = false;
  publish::Preflight Preflight = {};
  // Receives the submitted version when not null.
  PublishedVersion* Published = nullptr;
  // Files and directories left out of the site.
  ExcludeRules Excludes = {};
  // Fetches the published files back after the submit when it has a transport.
  VerifySettings Verify = {};
  // Hears the run's steps when not null.
  EventStream* Events = nullptr;
  NowFunc Now = ctx::Clock::now;

  // Collects the site's files, opens a session, uploads them with a running
  // progress line, submits the site and prints its address. A failure after
  // the session was opened marks the session "failed". Concurrency 0 means
  // 4; an empty channel slug means "static-site".
  sdkerrors::Error Run(const ctx::Context& context, int concurrency, const std::string& directory,
                       const std::string& version, const std::string& changelog, const std::string& channelSlug);
};

}  // namespace pelmora::publish
