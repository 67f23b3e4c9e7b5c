#include "cli/session_adapters.h"

#include "transfer/batch.h"

namespace pelmora::cli {

using sdkerrors::Error;
using sdkerrors::Result;

Result<client::Session> apiSessionClient::CreateSession(const ctx::Context& context, const std::string& channelSlug) {
  return api_.CreateSession(context, channelSlug);
}

Error apiSessionClient::UpdateStatus(const ctx::Context& context, const std::string& sessionID,
                                     const std::string& status, std::optional<std::int64_t> progress,
                                     std::optional<std::string> errorMessage) {
  return api_.UpdateStatus(context, sessionID, status, progress, std::move(errorMessage));
}

Result<std::vector<std::string>> apiSessionClient::UploadBatch(const ctx::Context& context,
                                                               const std::string& sessionID,
                                                               const std::vector<transfer::UploadInput>& inputs,
                                                               int concurrency,
                                                               const upload::progressFunc& progress) {
  return transfer::UploadBatch(api_, {}, context, sessionID, inputs, concurrency, progress);
}

Result<client::SubmitResult> apiSessionClient::Submit(const ctx::Context& context, const std::string& sessionID,
                                                      const std::string& versionNumber, const std::string& changelog,
                                                      const std::vector<client::Artifact>& artifacts) {
  return api_.Submit(context, sessionID, versionNumber, changelog, artifacts);
}

Result<client::SubmitResult> apiSessionClient::SubmitSite(const ctx::Context& context, const std::string& sessionID,
                                                          const std::string& versionNumber,
                                                          const std::string& changelog, std::int64_t fileCount,
                                                          const std::vector<client::Artifact>& artifacts) {
  return api_.SubmitSite(context, sessionID, versionNumber, changelog, fileCount, artifacts);
}

Result<client::Session> userSessionClient::CreateSession(const ctx::Context& context, const std::string& channelSlug) {
  return API().CreateUserSession(context, projectIdentifier_, channelSlug);
}

Result<client::Session> capturingUserClient::CreateSession(const ctx::Context& context,
                                                           const std::string& channelSlug) {
  return sessions_.CreateSession(context, channelSlug);
}

Error capturingUserClient::UpdateStatus(const ctx::Context& context, const std::string& sessionID,
                                        const std::string& status, std::optional<std::int64_t> progress,
                                        std::optional<std::string> errorMessage) {
  return sessions_.UpdateStatus(context, sessionID, status, progress, std::move(errorMessage));
}

Result<std::vector<std::string>> capturingUserClient::UploadBatch(const ctx::Context& context,
                                                                  const std::string& sessionID,
                                                                  const std::vector<transfer::UploadInput>& inputs,
                                                                  int concurrency,
                                                                  const upload::progressFunc& progress) {
  return sessions_.UploadBatch(context, sessionID, inputs, concurrency, progress);
}

Result<client::SubmitResult> capturingUserClient::Submit(const ctx::Context& context, const std::string& sessionID,
                                                         const std::string& versionNumber,
                                                         const std::string& changelog,
                                                         const std::vector<client::Artifact>& artifacts) {
  auto result = sessions_.Submit(context, sessionID, versionNumber, changelog, artifacts);
  if (result) result_ = *result;
  return result;
}

Result<client::SubmitResult> capturingUserClient::SubmitSite(const ctx::Context& context,
                                                             const std::string& sessionID,
                                                             const std::string& versionNumber,
                                                             const std::string& changelog, std::int64_t fileCount,
                                                             const std::vector<client::Artifact>& artifacts) {
  auto result = sessions_.SubmitSite(context, sessionID, versionNumber, changelog, fileCount, artifacts);
  if (result) result_ = *result;
  return result;
}

Result<publishCredentials> resolvePublishCredentials(const config::Config& config, const std::string& project,
                                                     std::chrono::system_clock::time_point now) {
  if (!config.Token.empty()) return publishCredentials{.token = config.Token, .project = ""};
  if (project.empty()) {
    return sdkerrors::New(
        "project token is required: pass --token or set PELMORA_TOKEN, or login and pass --project");
  }
  if (!config.HasValidUserToken(now)) return sdkerrors::New("CLI login is required for --project: run pelmora login");
  return publishCredentials{.token = config.UserToken, .project = project};
}

std::unique_ptr<apiSessionClient> newPublishingClient(client::Client& api, const publishCredentials& credentials) {
  if (credentials.project.empty()) return std::make_unique<apiSessionClient>(api);
  return std::make_unique<userSessionClient>(api, credentials.project);
}

}  // namespace pelmora::cli
