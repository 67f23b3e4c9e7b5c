/*
 * Carries one publishing run through its steps with Publication. Preflight checks a given version
 * and may stop for a dry-run plan. Open creates the session and keeps its identifier, which Upload
 * and SendProgress then use. Finish turns the run's error into its result: the stored identifier
 * and the flag set by Submitted decide whether the session is marked failed, so Submitted must be
 * called once the version is published. markSessionFailed sends that mark.
 */
#include "publish/workflow.h"
#include "text/quote.h"

#include <chrono>

#include <fmt/format.h>

namespace pelmora::publish {

namespace {

// How long marking a session failed may take once the run was cancelled.
constexpr auto failedStatusTimeout = std::chrono::seconds(5);

// One input per file, in the files' order, all with the same version and site flag; artifactsOf
// later pairs upload results with files by this position.
std::vector<transfer::UploadInput> uploadInputs(const std::vector<PublishedFile>& files, const std::string& version,
                                                bool site) {
  std::vector<transfer::UploadInput> inputs;
  inputs.reserve(files.size());
  for (const auto& file : files) {
    inputs.push_back(transfer::UploadInput{
        .Path = file.filePath, .Name = file.name, .Version = version, .Site = site, .Listed = file.listed});
  }
  return inputs;
}

}  // namespace

// Standard output gets the printable form of the line and is flushed at once; the log gets the
// line as given.
void Publication::Info(const std::string& line) {
  out_ << text::Printable(line) << '\n' << std::flush;
  LogOnly(line);
}

void Publication::LogOnly(const std::string& text) {
  if (logger_) logger_->Log(text);
}

std::optional<sdkerrors::Error> Publication::Preflight(const publish::Preflight& preflight, std::ostream& out,
                                                       const std::string& channelSlug, const std::string& version,
                                                       const PublishedFiles& files) {
  // A generated label is not checked against the channel, and since this check comes first, a
  // taken given label ends even a dry run.
  if (preflight.VersionGiven) {
    if (auto err = client_.CheckVersionFree(context_, channelSlug, version)) return err;
  }
  if (preflight.Plan == PlanForm::None) return std::nullopt;
  return writePlan(out, preflight.Plan, channelSlug, version, files);
}

sdkerrors::Error Publication::Open(const std::string& channelSlug) {
  Info("[pelmora] Creating session...");
  auto session = client_.CreateSession(context_, channelSlug);
  if (!session) return session.error();
  // The identifier is stored before the status update, so if that update fails Finish still marks
  // the session failed.
  sessionID_ = session->SessionID;
  Info(fmt::format("[pelmora] Session: {}", sessionID_));
  if (events_) events_->Session(sessionID_);
  return client_.UpdateStatus(context_, sessionID_, "uploading", 0, std::nullopt);
}

sdkerrors::Error Publication::SendProgress(int progress) {
  return client_.UpdateStatus(context_, sessionID_, "uploading", progress, std::nullopt);
}

sdkerrors::Result<std::vector<transfer::UploadedFile>> Publication::Upload(
    const PublishedFiles& described, const std::string& version, bool site, int concurrency, ProgressDisplay& display,
    const transfer::UploadProgressFunc& progress) {
  auto uploaded = client_.UploadBatch(context_, sessionID_, uploadInputs(described.files, version, site), concurrency,
                                      progress, [this](const std::string& line) { LogOnly(line); });
  if (uploaded) {
    display.Finish();
  } else {
    display.Abandon();
  }
  return uploaded;
}

sdkerrors::Result<std::optional<VerifiedTotal>> Publication::Verify(const VerifySettings& settings,
                                                                    const std::vector<PublishedCopy>& copies,
                                                                    int concurrency) {
  // Without a transport, verification is skipped: an empty total, not an error.
  if (!settings.Transport) return std::optional<VerifiedTotal>();
  LogOnly(fmt::format("[pelmora] Verifying {} published files...", copies.size()));
  auto verified = verifyPublished(settings, context_, copies, concurrency);
  if (!verified) return verified.error();
  const std::string line = fmt::format("Verified {} files ({})", verified->Files, formatBytes(verified->Bytes));
  if (settings.Report) *settings.Report << line << '\n' << std::flush;
  LogOnly(line);
  if (events_) events_->Verified(static_cast<int>(verified->Files), verified->Bytes);
  return std::optional<VerifiedTotal>(*verified);
}

sdkerrors::Error Publication::Finish(const sdkerrors::Error& err, std::string_view failurePrefix) {
  if (!err) return {};
  // Once published, the version stands: what failed after is no failed upload.
  LogOnly(fmt::format("{}{}", submitted_ ? "[pelmora] " : failurePrefix, err.Message()));
  // With no session yet, or after the submit, the error is returned as is and the session is left
  // alone.
  if (sessionID_.empty() || submitted_) return err;
  return markSessionFailed(client_, context_, sessionID_, err);
}

std::vector<client::Artifact> artifactsOf(const std::vector<PublishedFile>& files,
                                          const std::vector<transfer::UploadedFile>& uploaded) {
  std::vector<client::Artifact> artifacts;
  artifacts.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    // A file past the end of `uploaded` gets an empty task identifier: with 3 files and 2 uploads,
    // the third artifact has "".
    artifacts.push_back(client::Artifact{.UploadTaskID = i < uploaded.size() ? uploaded[i].TaskID : std::string(),
                                         .Filename = files[i].name,
                                         .FileSize = files[i].fileSize});
  }
  return artifacts;
}

sdkerrors::Error markSessionFailed(SessionClient& client, const ctx::Context& context, const std::string& sessionID,
                                   const sdkerrors::Error& workflowErr) {
  ctx::Derived cleanup = ctx::WithTimeout(ctx::Context::Background(), failedStatusTimeout);
  // The fallback context is always made but only used when the run's context is already done.
  const ctx::Context& statusContext = context.Done() ? cleanup.context : context;
  auto statusErr = client.UpdateStatus(statusContext, sessionID, "failed", std::nullopt, workflowErr.Message());
  // On success the workflow error itself is returned, so Is still finds it.
  if (!statusErr) return workflowErr;
  // Errorf makes a plain error, so the workflow error is not in the new chain.
  return sdkerrors::Errorf("{}\nFailed to update upload status: {}", workflowErr.Message(), statusErr.Message());
}

}  // namespace pelmora::publish
