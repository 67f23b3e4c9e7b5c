/*
 * Implements the two SessionClient variants over one API client. The project-token variant passes
 * session, status and submit calls straight to the API client and runs uploads through the
 * transfer engine. The user variant replaces session creation and the version check with calls
 * that carry the project identifier it was given. UploadBatch gathers each finished file by its
 * input index from the engine's FileDone event, so its result keeps input order. Submit and
 * SubmitSite both pass their results through keep, which stores the last successful result for
 * Result() to read.
 */
#include "publish/session_client.h"

namespace pelmora::publish {

using sdkerrors::Error;
using sdkerrors::Result;

Result<client::Session> APISessionClient::CreateSession(const ctx::Context& context, const std::string& channelSlug) {
  return api_.CreateSession(context, channelSlug);
}

Error APISessionClient::UpdateStatus(const ctx::Context& context, const std::string& sessionID,
                                     const std::string& status, std::optional<std::int64_t> progress,
                                     std::optional<std::string> errorMessage) {
  return api_.UpdateStatus(context, sessionID, status, progress, std::move(errorMessage));
}

Result<std::vector<transfer::UploadedFile>> APISessionClient::UploadBatch(
    const ctx::Context& context, const std::string& sessionID, const std::vector<transfer::UploadInput>& inputs,
    int concurrency, const transfer::UploadProgressFunc& progress, const transfer::LogFunc& log) {
  // The settings are copied for each call, so the log and FileDone hook set here never change
  // transfers_ for later batches.
  transfer::Settings settings = transfers_;
  settings.Log = log;
  // Each file has its own place, so the engine's threads write apart.
  std::vector<transfer::UploadedFile> uploaded(inputs.size());
  // The hook already configured in transfers_ is captured by value and still hears each file after
  // it is stored. Each index must be below inputs.size(), or the write leaves the vector.
  settings.Events.FileDone = [&uploaded, observed = transfers_.Events.FileDone](std::size_t index,
                                                                                 const transfer::UploadedFile& file) {
    uploaded[index] = file;
    if (observed) observed(index, file);
  };
  auto taskIDs = transfer::UploadBatch(api_, settings, context, sessionID, inputs, concurrency, progress);
  // On failure only the engine's error comes back and the files stored so far are dropped. On
  // success the task IDs go unused.
  if (!taskIDs) return taskIDs.error();
  return uploaded;
}

Result<client::SubmitResult> APISessionClient::Submit(const ctx::Context& context, const std::string& sessionID,
                                                      const std::string& versionNumber, const std::string& changelog,
                                                      const std::vector<client::Artifact>& artifacts) {
  return keep(api_.Submit(context, sessionID, versionNumber, changelog, artifacts));
}

Result<client::SubmitResult> APISessionClient::SubmitSite(const ctx::Context& context, const std::string& sessionID,
                                                          const std::string& versionNumber,
                                                          const std::string& changelog, std::int64_t fileCount,
                                                          const std::vector<client::Artifact>& artifacts) {
  return keep(api_.SubmitSite(context, sessionID, versionNumber, changelog, fileCount, artifacts));
}

Result<client::Session> UserSessionClient::CreateSession(const ctx::Context& context, const std::string& channelSlug) {
  // The user endpoint needs the project identifier, which the project-token endpoint implies.
  return api_.CreateUserSession(context, projectIdentifier_, channelSlug);
}

Error UserSessionClient::CheckVersionFree(const ctx::Context& context, const std::string& channelSlug,
                                         const std::string& versionNumber) {
  // A failed lookup of any kind, including a refusal caused by the credentials, lets the version
  // pass; its error is never returned.
  auto found = api_.GetProjectVersion(context, projectIdentifier_, channelSlug, versionNumber);
  // The service also finds a version by its identifier; only the same number makes the submit fail.
  if (!found || found->VersionNumber != versionNumber) return {};
  return sdkerrors::Errorf("version {} already exists in the {} channel of {}", versionNumber, channelSlug,
                           projectIdentifier_);
}

// A failed submit leaves the kept result as it was.
sdkerrors::Result<client::SubmitResult> APISessionClient::keep(sdkerrors::Result<client::SubmitResult> submitted) {
  // Only a successful submit replaces result_, so Result() keeps the previous success after a
  // later failure.
  if (submitted) result_ = *submitted;
  return submitted;
}

}  // namespace pelmora::publish
