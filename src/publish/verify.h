#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "http/transport.h"
#include "platform/threads.h"
#include "sdkerrors/error.h"
#include "transfer/batch.h"

// Fetching published files back through their public addresses and
// comparing them with what the upload read.
namespace pelmora::publish {

// How a run checks what it published; without a transport it checks nothing.
struct VerifySettings {
  // Fetches the public addresses; no API token goes with these requests.
  std::shared_ptr<http::Transport> Transport{};
  // Receives the "Verified" line: standard output, or standard error when
  // the result is JSON.
  std::ostream* Report = nullptr;
  // A fetch that moves no byte for this long fails.
  std::chrono::nanoseconds StallTimeout = std::chrono::seconds(90);
  platform::ThreadStarter StartThread = platform::SystemThread;
};

// One published file to fetch back.
struct PublishedCopy {
  std::string Name;  // the published name, for messages
  std::string URL;   // its public address
  transfer::UploadedFile Uploaded;
};

struct VerifiedTotal {
  std::int64_t Files = 0;
  std::int64_t Bytes = 0;
};

// The public address of a site file: the site's address with the file's
// "/"-separated name escaped segment by segment below it.
std::string siteFileURL(const std::string& siteURL, const std::string& name);

// Fetches every copy on up to `concurrency` threads, each body streamed
// through the digest of its upload's form, and compares the digests. The
// first file in order that differs or cannot be fetched fails the check:
// "verification failed: <name>: ..."; the others stop. When `context` ends,
// its cause is returned.
sdkerrors::Result<VerifiedTotal> verifyPublished(const VerifySettings& settings, const ctx::Context& context,
                                                 const std::vector<PublishedCopy>& copies, int concurrency);

}  // namespace pelmora::publish
