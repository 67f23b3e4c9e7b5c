#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "logging/logger.h"
#include "publish/events.h"
#include "platform/threads.h"
#include "publish/outcome.h"
#include "publish/progress.h"
#include "publish/session_client.h"
#include "publish/verify.h"
#include "publish/workflow.h"
#include "sdkerrors/error.h"

namespace pelmora::publish {

// Publishes release files as one new version of a package channel.
struct PackageService {
  SessionClient& Client;
  logging::Logger* Logger = nullptr;  // absent: nothing is logged
  std::ostream& Stdout;
  bool IsTTY = false;
  std::string BaseURL;  // the service's web address, for printed links
  publish::Preflight Preflight = {};
  // Receives the submitted version when not null.
  PublishedVersion* Published = nullptr;
  // Fetches the published files back after the submit when it has a transport.
  VerifySettings Verify = {};
  // Hears the run's steps when not null.
  EventStream* Events = nullptr;
  NowFunc Now = ctx::Clock::now;
  // Starts the status reporter's thread.
  platform::ThreadStarter StartThread = platform::SystemThread;

  // Checks the files, opens a session, uploads them with a live progress
  // line, submits the version and prints its page and download links. A
  // failure after the session was opened marks the session "failed".
  // Concurrency 0 means 4; an empty channel slug means "package".
  sdkerrors::Error Run(const ctx::Context& context, int concurrency, const std::vector<std::string>& paths,
                       const std::string& version, const std::string& changelog, const std::string& channelSlug);
};

}  // namespace pelmora::publish
