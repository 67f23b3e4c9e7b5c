/*
 * Runs the package upload workflow: describe the local files, create a session, mark it
 * "uploading", transfer the files with live progress, submit the version with its artifacts, and
 * print the version page and download links. Service::Run checks the concurrency, hands the
 * sequence to packageRun, and on failure logs the error and, once a session exists, marks that
 * session failed. packageRun writes the session identifier through a reference to a string that
 * Service::Run owns, which is how Run learns whether there is a session to mark. Transfer progress
 * flows from the engine's callback into packageProgress, which feeds both the status reporter and
 * the terminal display.
 */
#include "upload/service.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "client/escape.h"
#include "transfer/batch.h"
#include "text/quote.h"
#include "upload/status_reporter.h"

namespace pelmora::upload {

namespace {

// How long marking a session failed may take once the run was cancelled.
constexpr auto failedStatusTimeout = std::chrono::seconds(5);

std::string trimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string joinPaths(const std::vector<std::string>& paths) { return fmt::format("{}", fmt::join(paths, ", ")); }

// One transfer input per file, in order, so the task identifiers that UploadBatch returns in input
// order line up with `files` by index.
std::vector<transfer::UploadInput> uploadInputs(const std::vector<fileDescriptor>& files, const std::string& version) {
  std::vector<transfer::UploadInput> inputs;
  inputs.reserve(files.size());
  for (const auto& file : files) {
    inputs.push_back(transfer::UploadInput{.Path = file.filePath, .Name = file.filename, .Version = version, .Site = false});
  }
  return inputs;
}

std::vector<client::Artifact> artifactsOf(const std::vector<fileDescriptor>& files,
                                          const std::vector<std::string>& taskIDs) {
  std::vector<client::Artifact> artifacts;
  artifacts.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    // A task list shorter than `files` leaves the later artifacts with an empty task identifier.
    artifacts.push_back(client::Artifact{.UploadTaskID = i < taskIDs.size() ? taskIDs[i] : std::string(),
                                         .Filename = files[i].filename,
                                         .FileSize = files[i].fileSize});
  }
  return artifacts;
}

std::vector<packageProgress::file> progressFiles(const std::vector<fileDescriptor>& files) {
  std::vector<packageProgress::file> result;
  result.reserve(files.size());
  for (const auto& file : files) result.push_back({file.filename, file.fileSize});
  return result;
}

// The publication as the service reports it, and the links to print.
struct submitted {
  std::string versionPage;
  std::vector<std::string> downloadURLs;
};

submitted linksOf(const std::string& baseURL, const std::string& channelSlug, const std::string& version,
                  const client::SubmitResult& result) {
  std::string base = trimTrailingSlashes(baseURL);
  // The project slug comes from the service's answer and the channel slug is used as given; of the
  // path parts only the version is escaped here.
  submitted links{.versionPage = fmt::format("{}/projects/{}/{}/versions/{}", base, result.ProjectSlug, channelSlug,
                                             client::PathEscape(version)),
                    .downloadURLs = {}};
  for (const auto& artifact : result.Artifacts) {
    // A download URL from the service is used when it holds any non-blank text; otherwise one is
    // built under "<base>/api/downloads/" from the project slug, version and file name, each
    // escaped.
    if (!text::TrimSpace(artifact.DownloadURL).empty()) {
      links.downloadURLs.push_back(artifact.DownloadURL);
      continue;
    }
    links.downloadURLs.push_back(fmt::format("{}/api/downloads/{}/{}/{}", base, client::PathEscape(result.ProjectSlug),
                                             client::PathEscape(version), client::PathEscape(artifact.Filename)));
  }
  return links;
}

// The main sequence of a package upload; `sessionID` is set once a session exists.
class packageRun {
 public:
  // Holds references only, so the service, context and session identifier string must outlive the
  // run.
  packageRun(Service& service, const ctx::Context& context, std::string& sessionID)
      : service_(service), ctx_(context), sessionID_(sessionID) {}

  // Files are described before any session exists, so a missing or duplicate file fails with
  // nothing created on the service. Each step returns at its first error, and the session
  // identifier is stored right after creation so the caller can mark the session failed even when
  // the "uploading" update that follows fails.
  sdkerrors::Error Run(int concurrency, const std::vector<std::string>& paths, const std::string& version,
                       const std::string& changelog, const std::string& channelSlug) {
    service_.logOnly(fmt::format("[pelmora] Upload started. version={} files={}", version, joinPaths(paths)));
    auto described = describeFiles(paths);
    if (!described) return described.error();

    service_.logInfo("[pelmora] Creating session...");
    auto session = service_.Client.CreateSession(ctx_, channelSlug);
    if (!session) return session.error();
    sessionID_ = session->SessionID;
    service_.logInfo(fmt::format("[pelmora] Session: {}", sessionID_));
    if (auto err = service_.Client.UpdateStatus(ctx_, sessionID_, "uploading", 0, std::nullopt)) return err;

    auto artifacts = upload(*described, version, concurrency);
    if (!artifacts) return artifacts.error();

    service_.logInfo("[pelmora] Submitting version metadata...");
    auto result = service_.Client.Submit(ctx_, sessionID_, version, changelog, *artifacts);
    if (!result) return result.error();
    service_.logInfo(fmt::format("[pelmora] \u2705 Version {} submitted. ID: {}", version, result->VersionID));
    auto links = linksOf(service_.BaseURL, channelSlug, version, *result);
    service_.logInfo(fmt::format("[pelmora] Version page: {}", links.versionPage));
    for (const auto& url : links.downloadURLs) service_.logInfo(fmt::format("[pelmora] Download URL: {}", url));
    service_.logOnly("[pelmora] Upload finished successfully.");
    return {};
  }

 private:
  // Transfers the files while the status reporter keeps the session's
  // progress current; the reporter is closed on every way out, before any
  // "failed" mark can be sent.
  sdkerrors::Result<std::vector<client::Artifact>> upload(const describedFiles& described, const std::string& version,
                                                          int concurrency) {
    // The reporter is declared first so it is destroyed last, after the progress tracker and
    // display that refer to it.
    statusReporter reporter(ctx_, service_.Client, sessionID_);
    progressDisplay display(service_.Logger, service_.Stdout, service_.IsTTY);
    packageProgress progress(progressFiles(described.files), described.totalSize, reporter, display, service_.Now);
    progress.Start();
    // Each report from the engine is forwarded to packageProgress by file index, which updates
    // both the session status and the display.
    auto taskIDs = service_.Client.UploadBatch(
        ctx_, sessionID_, uploadInputs(described.files, version), concurrency,
        [&](size_t index, const transfer::UploadProgress& report) {
          progress.Report(index, report.Phase, report.UploadedBytes, report.TotalBytes);
        });
    // On a failed transfer the display is abandoned rather than finished and the reporter is left
    // to its destructor; on success a failing Close still fails the upload although every file
    // arrived.
    if (!taskIDs) {
      display.Abandon();
      return taskIDs.error();
    }
    display.Finish();
    auto artifacts = artifactsOf(described.files, *taskIDs);
    if (auto err = reporter.Close()) return err;
    return artifacts;
  }

  Service& service_;
  const ctx::Context& ctx_;
  std::string& sessionID_;
};

}  // namespace

// The last non-empty part after splitting at "/" or "\", so "dir/sub/" gives "sub" and
// "C:\x\a.zip" gives "a.zip"; a path with no such part, such as "/", is returned unchanged. The
// loop runs until start passes the end so that the final part is seen.
std::string extractFilename(const std::string& path) {
  std::string last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  return last.empty() ? path : last;
}

// Duplicates are found by base name, the name the service receives, so "a/x.zip" and "b/x.zip"
// conflict. The first failing path ends the whole description; the sizes come from
// ValidateUploadFile and are summed for the progress total.
sdkerrors::Result<describedFiles> describeFiles(const std::vector<std::string>& paths) {
  describedFiles described;
  std::set<std::string> seen;
  for (const auto& path : paths) {
    if (path.empty()) return sdkerrors::New("file path must not be empty");
    auto info = transfer::ValidateUploadFile(path);
    if (!info) return info.error();
    std::string filename = extractFilename(path);
    if (!seen.insert(filename).second) {
      return sdkerrors::Errorf("duplicate upload filename {}: use unique basenames", text::Quote(filename));
    }
    described.files.push_back(fileDescriptor{.filePath = path, .filename = filename, .fileSize = info->Size});
    described.totalSize += info->Size;
  }
  return described;
}

// 0 asks for the default of 4 workers; anything else must lie between 1 and 8, so negative values
// are refused.
sdkerrors::Result<int> effectiveConcurrency(int concurrency) {
  if (concurrency == 0) return 4;
  if (concurrency < 1 || concurrency > 8) return sdkerrors::New("upload concurrency must be between 1 and 8");
  return concurrency;
}

sdkerrors::Error markSessionFailed(statusClient& client, const ctx::Context& context, const std::string& sessionID,
                                   const sdkerrors::Error& workflowErr) {
  // A context that is already done would fail the status update at once, so a fresh background
  // context limited to 5 seconds takes its place; a live run keeps its own context. If the update
  // succeeds the workflow error returns unchanged, otherwise both messages are joined on two
  // lines.
  ctx::Derived cleanup = ctx::WithTimeout(ctx::Context::Background(), failedStatusTimeout);
  const ctx::Context& statusContext = context.Done() ? cleanup.context : context;
  auto statusErr = client.UpdateStatus(statusContext, sessionID, "failed", std::nullopt, workflowErr.Message());
  if (!statusErr) return workflowErr;
  return sdkerrors::Errorf("{}\nFailed to update upload status: {}", workflowErr.Message(), statusErr.Message());
}

// Printed lines also go to the logger; logOnly lines reach only the logger and are dropped when
// there is none.
void Service::logInfo(const std::string& text) {
  Stdout << text << '\n' << std::flush;
  logOnly(text);
}

void Service::logOnly(const std::string& text) {
  if (Logger) Logger->Log(text);
}

sdkerrors::Error Service::Run(const ctx::Context& context, int concurrency, const std::vector<std::string>& paths,
                              const std::string& version, const std::string& changelog,
                              const std::string& channelSlug) {
  auto workers = effectiveConcurrency(concurrency);
  if (!workers) return workers.error();
  std::string sessionID;
  packageRun run(*this, context, sessionID);
  // A blank channel slug means the "package" channel.
  auto err = run.Run(*workers, paths, version, changelog, channelSlug.empty() ? "package" : channelSlug);
  if (!err) return {};
  logOnly(fmt::format("[pelmora] Upload failed: {}", err.Message()));
  // Without a session there is nothing on the service to mark, so the error returns as it is.
  if (sessionID.empty()) return err;
  return markSessionFailed(Client, context, sessionID, err);
}

}  // namespace pelmora::upload
