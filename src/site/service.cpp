/*
 * Runs a static site deploy. Service::Run picks the worker count and the default channel. siteRun
 * then walks the directory, warns when the root has no index.html, opens a session, uploads every
 * file with siteProgress drawing the progress line, and submits the artifacts. siteRun writes the
 * session identifier into a string owned by Service::Run, so a failure after the session exists is
 * logged and the session is marked failed there.
 */
#include "site/service.h"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "text/quote.h"
#include "upload/service.h"

namespace pelmora::site {

namespace {

constexpr const char* missingIndexWarning =
    "[pelmora] WARNING: No index.html was found in the directory root. The deployment will continue, but the site "
    "root URL will return 404. Add index.html to the directory root to provide a homepage.";

// Only the root file counts: "docs/index.html" does not.
bool hasRootIndex(const std::vector<siteFile>& files) {
  return std::any_of(files.begin(), files.end(), [](const siteFile& file) { return file.relativePath == "index.html"; });
}

std::vector<transfer::UploadInput> uploadInputs(const std::vector<siteFile>& files, const std::string& version) {
  std::vector<transfer::UploadInput> inputs;
  inputs.reserve(files.size());
  for (const auto& file : files) {
    inputs.push_back(
        transfer::UploadInput{.Path = file.filePath, .Name = file.relativePath, .Version = version, .Site = true});
  }
  return inputs;
}

// Pairs task identifiers with files by position; a file past the end of `taskIDs` gets an empty
// identifier.
std::vector<client::Artifact> artifactsOf(const std::vector<siteFile>& files, const std::vector<std::string>& taskIDs) {
  std::vector<client::Artifact> artifacts;
  artifacts.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    artifacts.push_back(client::Artifact{.UploadTaskID = i < taskIDs.size() ? taskIDs[i] : std::string(),
                                         .Filename = files[i].relativePath,
                                         .FileSize = files[i].fileSize});
  }
  return artifacts;
}

// The main sequence of a site deploy; `sessionID` is set once a session exists.
class siteRun {
 public:
  // sessionID refers to the caller's string, which stays set even when Run fails.
  siteRun(Service& service, const ctx::Context& context, std::string& sessionID)
      : service_(service), ctx_(context), sessionID_(sessionID) {}

  sdkerrors::Error Run(int concurrency, const std::string& directory, const std::string& version,
                       const std::string& changelog, const std::string& channelSlug) {
    service_.logOnly(fmt::format("[pelmora] Site deploy started. version={} dir={}", version, directory));
    // A failed walk ends the deploy before any session exists, so nothing is marked failed.
    auto described = describeSiteFiles(directory);
    if (!described) return described.error();
    // A missing homepage only warns and does not stop the deploy.
    if (!hasRootIndex(described->files)) {
      service_.Stderr << missingIndexWarning << '\n' << std::flush;
      service_.logOnly(missingIndexWarning);
    }

    service_.logInfo("[pelmora] Creating session...");
    auto session = service_.Client.CreateSession(ctx_, channelSlug);
    if (!session) return session.error();
    // Set before the status update, so a failure from here on marks this session failed.
    sessionID_ = session->SessionID;
    service_.logInfo(fmt::format("[pelmora] Session: {}", sessionID_));
    if (auto err = service_.Client.UpdateStatus(ctx_, sessionID_, "uploading", 0, std::nullopt)) return err;

    // Example: a totalSize of 3,145,728 bytes shows as 3.0 MB.
    service_.logInfo(fmt::format("[pelmora] Uploading {} files from {} ({:.1f} MB)...", described->files.size(),
                                 directory, static_cast<double>(described->totalSize) / 1024 / 1024));
    auto taskIDs = upload(*described, version, concurrency);
    if (!taskIDs) return taskIDs.error();
    // Status 90 marks the end of the upload and comes before the submit.
    if (auto err = service_.Client.UpdateStatus(ctx_, sessionID_, "uploading", 90, std::nullopt)) return err;

    service_.logInfo("[pelmora] Submitting site metadata...");
    auto result = service_.Client.SubmitSite(ctx_, sessionID_, version, changelog,
                                             static_cast<std::int64_t>(described->files.size()),
                                             artifactsOf(described->files, *taskIDs));
    if (!result) return result.error();
    service_.logInfo(fmt::format("[pelmora] \u2705 Site deployed. Version ID: {}", result->VersionID));
    // The address line is printed only when the URL is not blank.
    if (!text::TrimSpace(result->SiteURL).empty()) {
      service_.logInfo(fmt::format("[pelmora] \U0001F310 {}", result->SiteURL));
    }
    service_.logOnly("[pelmora] Site deploy finished successfully.");
    return {};
  }

 private:
  sdkerrors::Result<std::vector<std::string>> upload(const siteFiles& described, const std::string& version,
                                                     int concurrency) {
    upload::progressDisplay display(service_.Logger, service_.Stdout, service_.IsTTY);
    siteProgress progress(described.files, described.totalSize, display, service_.Now);
    // Start comes before the batch, so the rate counts from the upload's start.
    progress.Start();
    auto taskIDs = service_.Client.UploadBatch(
        ctx_, sessionID_, uploadInputs(described.files, version), concurrency,
        [&](size_t index, const transfer::UploadProgress& report) {
          progress.Report(index, report.Phase, report.UploadedBytes, report.TotalBytes);
        });
    // The progress line is finished on success or abandoned on failure before the result goes
    // back.
    if (taskIDs) {
      display.Finish();
    } else {
      display.Abandon();
    }
    return taskIDs;
  }

  Service& service_;
  const ctx::Context& ctx_;
  std::string& sessionID_;
};

}  // namespace

// sent_ starts at zero for each file, by position.
siteProgress::siteProgress(const std::vector<siteFile>& files, std::int64_t totalSize,
                           upload::progressDisplay& display, upload::nowFunc now)
    : files_(files), sent_(files.size(), 0), totalSize_(totalSize), display_(display), now_(std::move(now)) {}

void siteProgress::Start() { start_ = now_(); }

void siteProgress::Report(size_t index, std::string_view phase, std::int64_t uploadedBytes,
                          std::int64_t totalBytes) {
  // A report for an unknown index is dropped.
  if (index >= files_.size()) return;
  // Recorded before the throttle, so a dropped report still counts in the next shown total.
  sent_[index] = uploadedBytes;
  auto now = now_();
  if (!throttle_.Admit(now, phase, uploadedBytes, totalBytes)) return;
  std::int64_t totalSent = std::accumulate(sent_.begin(), sent_.end(), std::int64_t{0});
  // An empty site shows 100; otherwise the integer percent truncates: 3 of 4 MB sent gives 75.
  std::int64_t percent = totalSize_ == 0 ? 100 : totalSent * 100 / totalSize_;
  // The file number is shown 1-based.
  display_.Show(fmt::format("[pelmora] Uploading ({}/{}) {} ... {}% | {:.1f} MB/s | {}", index + 1, files_.size(),
                            files_[index].relativePath, percent, upload::megabytesPerSecond(totalSent, start_, now),
                            phase));
}

void Service::logInfo(const std::string& text) {
  Stdout << text << '\n' << std::flush;
  logOnly(text);
}

void Service::logOnly(const std::string& text) {
  if (Logger) Logger->Log(text);
}

sdkerrors::Error Service::Run(const ctx::Context& context, int concurrency, const std::string& directory,
                              const std::string& version, const std::string& changelog,
                              const std::string& channelSlug) {
  // The requested count is resolved here, so a bad value fails before the directory is read.
  auto workers = upload::effectiveConcurrency(concurrency);
  if (!workers) return workers.error();
  std::string sessionID;
  siteRun run(*this, context, sessionID);
  auto err = run.Run(*workers, directory, version, changelog, channelSlug.empty() ? "static-site" : channelSlug);
  if (!err) return {};
  // Every failure is logged once here, whether or not a session exists.
  logOnly(fmt::format("[pelmora] Site deploy failed: {}", err.Message()));
  if (sessionID.empty()) return err;
  return upload::markSessionFailed(Client, context, sessionID, err);
}

}  // namespace pelmora::site
