#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "ctx/context.h"
#include "sdkerrors/error.h"
#include "transfer/batch.h"

namespace pelmora::publish {

// What a publishing workflow needs of the service: an upload session, its
// status, the transfer of its files and the submit of the version.
class SessionClient {
 public:
  virtual ~SessionClient() = default;
  virtual sdkerrors::Result<client::Session> CreateSession(const ctx::Context& context,
                                                           const std::string& channelSlug) = 0;
  virtual sdkerrors::Error UpdateStatus(const ctx::Context& context, const std::string& sessionID,
                                        const std::string& status, std::optional<std::int64_t> progress,
                                        std::optional<std::string> errorMessage) = 0;
  // The uploaded files in input order; `log` hears why each failed
  // attempt of a part failed.
  virtual sdkerrors::Result<std::vector<transfer::UploadedFile>> UploadBatch(const ctx::Context& context,
                                                                  const std::string& sessionID,
                                                                  const std::vector<transfer::UploadInput>& inputs,
                                                                  int concurrency,
                                                                  const transfer::UploadProgressFunc& progress,
                                                                  const transfer::LogFunc& log) = 0;
  // Submits release files.
  virtual sdkerrors::Result<client::SubmitResult> Submit(const ctx::Context& context, const std::string& sessionID,
                                                         const std::string& versionNumber,
                                                         const std::string& changelog,
                                                         const std::vector<client::Artifact>& artifacts) = 0;
  // Submits a site.
  virtual sdkerrors::Result<client::SubmitResult> SubmitSite(const ctx::Context& context, const std::string& sessionID,
                                                             const std::string& versionNumber,
                                                             const std::string& changelog, std::int64_t fileCount,
                                                             const std::vector<client::Artifact>& artifacts) = 0;
  // Fails when the channel already holds `versionNumber`, so that no byte is
  // sent for a submit the service would refuse. Credentials that cannot read
  // versions ask nothing and pass.
  virtual sdkerrors::Error CheckVersionFree(const ctx::Context&, const std::string& /*channelSlug*/,
                                            const std::string& /*versionNumber*/) {
    return {};
  }
};

// The API client publishing with a project token: sessions are opened on
// the project-token endpoint, where the project is implied. Everything else
// goes to the API client and the transfer engine unchanged. It keeps the
// result of the last successful submit, so that a command can print it
// after the workflow has finished.
class APISessionClient : public SessionClient {
 public:
  explicit APISessionClient(const client::Client& api, transfer::Settings transfers = {})
      : api_(api), transfers_(std::move(transfers)) {}

  sdkerrors::Result<client::Session> CreateSession(const ctx::Context& context,
                                                   const std::string& channelSlug) override;
  sdkerrors::Error UpdateStatus(const ctx::Context& context, const std::string& sessionID, const std::string& status,
                                std::optional<std::int64_t> progress,
                                std::optional<std::string> errorMessage) override;
  sdkerrors::Result<std::vector<transfer::UploadedFile>> UploadBatch(const ctx::Context& context,
                                                                     const std::string& sessionID,
                                                          const std::vector<transfer::UploadInput>& inputs,
                                                          int concurrency, const transfer::UploadProgressFunc& progress,
                                                          const transfer::LogFunc& log) override;
  sdkerrors::Result<client::SubmitResult> Submit(const ctx::Context& context, const std::string& sessionID,
                                                 const std::string& versionNumber, const std::string& changelog,
                                                 const std::vector<client::Artifact>& artifacts) override;
  sdkerrors::Result<client::SubmitResult> SubmitSite(const ctx::Context& context, const std::string& sessionID,
                                                     const std::string& versionNumber, const std::string& changelog,
                                                     std::int64_t fileCount,
                                                     const std::vector<client::Artifact>& artifacts) override;

  // The last successful submit's result; empty until one succeeded.
  const client::SubmitResult& Result() const { return result_; }

 protected:
  const client::Client& api_;

 private:
  sdkerrors::Result<client::SubmitResult> keep(sdkerrors::Result<client::SubmitResult> submitted);

  transfer::Settings transfers_;
  client::SubmitResult result_;
};

// A logged-in user publishing to the project named as typed: sessions are
// opened for that project through the user endpoint.
class UserSessionClient final : public APISessionClient {
 public:
  UserSessionClient(const client::Client& api, std::string projectIdentifier, transfer::Settings transfers = {})
      : APISessionClient(api, std::move(transfers)), projectIdentifier_(std::move(projectIdentifier)) {}

  sdkerrors::Result<client::Session> CreateSession(const ctx::Context& context,
                                                   const std::string& channelSlug) override;
  // Asks for the version; any answer but the version itself lets the
  // publication go on.
  sdkerrors::Error CheckVersionFree(const ctx::Context& context, const std::string& channelSlug,
                                    const std::string& versionNumber) override;

 private:
  std::string projectIdentifier_;
};

}  // namespace pelmora::publish
