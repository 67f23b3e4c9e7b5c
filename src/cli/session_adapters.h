#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "config/config.h"
#include "site/client.h"
#include "upload/client.h"

namespace pelmora::cli {

// The API client as the publishing workflows' client. Sessions are opened
// on the project-token endpoint, so the client must carry a project token.
class apiSessionClient : public upload::Client, public site::Client {
 public:
  explicit apiSessionClient(client::Client& api) : api_(api) {}

  sdkerrors::Result<client::Session> CreateSession(const ctx::Context& context,
                                                   const std::string& channelSlug) override;
  sdkerrors::Error UpdateStatus(const ctx::Context& context, const std::string& sessionID, const std::string& status,
                                std::optional<std::int64_t> progress,
                                std::optional<std::string> errorMessage) override;
  sdkerrors::Result<std::vector<std::string>> UploadBatch(const ctx::Context& context, const std::string& sessionID,
                                                          const std::vector<transfer::UploadInput>& inputs,
                                                          int concurrency,
                                                          const upload::progressFunc& progress) override;
  sdkerrors::Result<client::SubmitResult> Submit(const ctx::Context& context, const std::string& sessionID,
                                                 const std::string& versionNumber, const std::string& changelog,
                                                 const std::vector<client::Artifact>& artifacts) override;
  sdkerrors::Result<client::SubmitResult> SubmitSite(const ctx::Context& context, const std::string& sessionID,
                                                     const std::string& versionNumber, const std::string& changelog,
                                                     std::int64_t fileCount,
                                                     const std::vector<client::Artifact>& artifacts) override;

  // Every other API operation is the API client's own.
  client::Client& API() const { return api_; }

 private:
  client::Client& api_;
};

// For a logged-in user: sessions are opened for the named project through
// the user endpoint; everything else goes to the API client unchanged.
class userSessionClient : public apiSessionClient {
 public:
  // `projectIdentifier` is the project name or ID exactly as typed.
  userSessionClient(client::Client& api, std::string projectIdentifier)
      : apiSessionClient(api), projectIdentifier_(std::move(projectIdentifier)) {}

  sdkerrors::Result<client::Session> CreateSession(const ctx::Context& context,
                                                   const std::string& channelSlug) override;

 private:
  std::string projectIdentifier_;
};

// A userSessionClient that keeps the result of the last successful submit,
// so that a command can print it after the workflow has finished.
class capturingUserClient : public upload::Client, public site::Client {
 public:
  explicit capturingUserClient(userSessionClient& sessions) : sessions_(sessions) {}

  sdkerrors::Result<client::Session> CreateSession(const ctx::Context& context,
                                                   const std::string& channelSlug) override;
  sdkerrors::Error UpdateStatus(const ctx::Context& context, const std::string& sessionID, const std::string& status,
                                std::optional<std::int64_t> progress,
                                std::optional<std::string> errorMessage) override;
  sdkerrors::Result<std::vector<std::string>> UploadBatch(const ctx::Context& context, const std::string& sessionID,
                                                          const std::vector<transfer::UploadInput>& inputs,
                                                          int concurrency,
                                                          const upload::progressFunc& progress) override;
  sdkerrors::Result<client::SubmitResult> Submit(const ctx::Context& context, const std::string& sessionID,
                                                 const std::string& versionNumber, const std::string& changelog,
                                                 const std::vector<client::Artifact>& artifacts) override;
  sdkerrors::Result<client::SubmitResult> SubmitSite(const ctx::Context& context, const std::string& sessionID,
                                                     const std::string& versionNumber, const std::string& changelog,
                                                     std::int64_t fileCount,
                                                     const std::vector<client::Artifact>& artifacts) override;

  client::Client& API() const { return sessions_.API(); }
  // The last successful submit's result; empty until one succeeded.
  const client::SubmitResult& Result() const { return result_; }

 private:
  userSessionClient& sessions_;
  client::SubmitResult result_;
};

// Who a compatibility publishing command acts as: the project token, or a
// logged-in user on the project named with --project.
struct publishCredentials {
  std::string token;
  std::string project;  // empty when the project token is used
};

// The project token wins and --project is then ignored; without it a valid
// stored login and --project are required.
sdkerrors::Result<publishCredentials> resolvePublishCredentials(const config::Config& config,
                                                                const std::string& project,
                                                                std::chrono::system_clock::time_point now);

// The workflows' client for the credentials, over `api` (which must carry
// `credentials.token`).
std::unique_ptr<apiSessionClient> newPublishingClient(client::Client& api, const publishCredentials& credentials);

}  // namespace pelmora::cli
