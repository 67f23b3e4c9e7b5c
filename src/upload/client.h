#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "client/records.h"
#include "transfer/batch.h"
#include "ctx/context.h"
#include "sdkerrors/error.h"
#include "upload/status_reporter.h"

namespace pelmora::upload {

// Receives the transfer engine's progress reports, one call at a time.
using progressFunc = std::function<void(std::size_t index, const transfer::UploadProgress& progress)>;

// What both publishing workflows need of the service: a session, its
// status and the transfer of its files. The API client with a project
// token and the session adapters for a logged-in user both provide it.
class sessionClient : public virtual statusClient {
 public:
  virtual sdkerrors::Result<client::Session> CreateSession(const ctx::Context& context,
                                                           const std::string& channelSlug) = 0;
  // The task identifiers in input order.
  virtual sdkerrors::Result<std::vector<std::string>> UploadBatch(const ctx::Context& context,
                                                                  const std::string& sessionID,
                                                                  const std::vector<transfer::UploadInput>& inputs,
                                                                  int concurrency, const progressFunc& progress) = 0;
};

// The package workflow's client: a session client that submits release files.
class Client : public virtual sessionClient {
 public:
  virtual sdkerrors::Result<client::SubmitResult> Submit(const ctx::Context& context, const std::string& sessionID,
                                                         const std::string& versionNumber,
                                                         const std::string& changelog,
                                                         const std::vector<client::Artifact>& artifacts) = 0;
};

}  // namespace pelmora::upload
