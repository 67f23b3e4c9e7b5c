/*
 * Runs a package upload from start to end. PackageService::Run settles the worker count, builds a
 * Publication and hands it to PackageRun, which checks the files, runs the preflight, opens the
 * session, uploads with a live progress line, submits the version, prints its links and verifies
 * the published copies. Publication::Finish turns whatever error came back into the command's
 * outcome. linksOf and packageCopies derive the printed links and the files to verify from the
 * submit result.
 */
#include "publish/package.h"

#include <fmt/format.h>

#include "client/escape.h"
#include "publish/status_reporter.h"
#include "publish/workflow.h"
#include "text/quote.h"
#include "text/url.h"

namespace pelmora::publish {

namespace {

std::string trimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// {"a.zip", "b.zip"} gives "a.zip, b.zip".
std::string joinPaths(const std::vector<std::string>& paths) { return fmt::format("{}", fmt::join(paths, ", ")); }

// Kept in the same order as `files`, so the index of an upload report picks the right entry.
std::vector<PackageProgress::File> progressFiles(const std::vector<PublishedFile>& files) {
  std::vector<PackageProgress::File> result;
  result.reserve(files.size());
  for (const auto& file : files) result.push_back({file.name, file.fileSize});
  return result;
}

// The links to print for a submitted version.
struct Submitted {
  std::string versionPage;
  std::vector<std::string> downloadURLs;
};

Submitted linksOf(const std::string& baseURL, const std::string& channelSlug, const std::string& version,
                  const client::SubmitResult& result) {
  // The base is trimmed and passed through text::WithoutUserInfo before any link is built on it.
  std::string base = text::WithoutUserInfo(trimTrailingSlashes(baseURL));
  // The project slug and channel are inserted as they are; only the version is escaped in the page
  // path.
  Submitted links{.versionPage = fmt::format("{}/projects/{}/{}/versions/{}", base, result.ProjectSlug, channelSlug,
                                             client::PathEscape(version)),
                  .downloadURLs = {}};
  for (const auto& artifact : result.Artifacts) {
    // A non-blank URL from the server wins; otherwise one is built from the escaped slug, version
    // and file name. Either way downloadURLs stays aligned by index with result.Artifacts.
    if (!text::TrimSpace(artifact.DownloadURL).empty()) {
      links.downloadURLs.push_back(text::WithoutUserInfo(artifact.DownloadURL));
      continue;
    }
    links.downloadURLs.push_back(fmt::format("{}/api/downloads/{}/{}/{}", base, client::PathEscape(result.ProjectSlug),
                                             client::PathEscape(version), client::PathEscape(artifact.Filename)));
  }
  return links;
}

// Each uploaded file with the download URL the submit gave for its name.
std::vector<PublishedCopy> packageCopies(const std::vector<client::Artifact>& artifacts,
                                         const std::vector<transfer::UploadedFile>& uploaded,
                                         const client::SubmitResult& result, const Submitted& links) {
  std::vector<PublishedCopy> copies;
  // Pairs by position up to the shorter list. The URL is found by file name in the submit result;
  // with repeated names the last match wins, and with none the URL stays empty.
  for (size_t i = 0; i < artifacts.size() && i < uploaded.size(); ++i) {
    PublishedCopy copy{.Name = artifacts[i].Filename, .URL = "", .Uploaded = uploaded[i]};
    for (size_t j = 0; j < result.Artifacts.size() && j < links.downloadURLs.size(); ++j) {
      if (result.Artifacts[j].Filename == copy.Name) copy.URL = links.downloadURLs[j];
    }
    copies.push_back(std::move(copy));
  }
  return copies;
}

// The main sequence of a package upload.
class PackageRun {
 public:
  PackageRun(PackageService& service, Publication& run) : service_(service), run_(run) {}

  sdkerrors::Error Run(int concurrency, const std::vector<std::string>& paths, const std::string& version,
                       const std::string& changelog, const std::string& channelSlug) {
    run_.LogOnly(fmt::format("[pelmora] Upload started. version={} files={}", version, joinPaths(paths)));
    auto described = describeFiles(paths);
    // A failed check returns before any session is opened.
    if (!described) return described.error();
    if (service_.Events) service_.Events->Plan(*described, false);
    // When Preflight yields a value, the run ends here with it, before Open.
    if (auto end = run_.Preflight(service_.Preflight, service_.Stdout, channelSlug, version, *described)) return *end;
    // Opening comes only after checks and preflight have passed, so those failures never leave a
    // session behind.
    if (auto err = run_.Open(channelSlug)) return err;

    auto uploaded = upload(*described, version, concurrency);
    if (!uploaded) return uploaded.error();
    // Pairs each described file with its upload result to form what is submitted.
    auto artifacts = artifactsOf(described->files, *uploaded);

    run_.Info("[pelmora] Submitting version metadata...");
    auto result = run_.Client().Submit(run_.Context(), run_.SessionID(), version, changelog, artifacts);
    if (!result) return result.error();
    // Recorded as soon as the submit succeeds, before links are printed or verification runs.
    run_.Submitted();
    run_.Info(fmt::format("[pelmora] \u2705 Version {} submitted. ID: {}", version, result->VersionID));
    auto links = linksOf(service_.BaseURL, channelSlug, version, *result);
    run_.Info(fmt::format("[pelmora] Version page: {}", links.versionPage));
    for (const auto& url : links.downloadURLs) run_.Info(fmt::format("[pelmora] Download URL: {}", url));
    PublishedVersion published{.Channel = channelSlug,
                               .VersionNumber = version,
                               .VersionPage = links.versionPage,
                               .Submitted = *result,
                               .Files = artifacts,
                               .DownloadURLs = links.downloadURLs};
    // Events hear the version before verification, so its Verified field is still empty then.
    if (service_.Events) service_.Events->Submitted(published);
    // Verification runs after the version is already submitted, yet its failure still fails the
    // whole run.
    auto verified =
        run_.Verify(service_.Verify, packageCopies(artifacts, *uploaded, *result, links), concurrency);
    if (!verified) return verified.error();
    published.Verified = *verified;
    // The caller's PublishedVersion is filled only when every step, verification included,
    // succeeded.
    if (service_.Published) *service_.Published = std::move(published);
    run_.LogOnly("[pelmora] Upload finished successfully.");
    return {};
  }

 private:
  // Transfers the files while the status reporter keeps the session's
  // progress current; the reporter is closed on every way out, before any
  // "failed" mark can be sent.
  sdkerrors::Result<std::vector<transfer::UploadedFile>> upload(const PublishedFiles& described,
                                                                const std::string& version, int concurrency) {
    // The reporter sends each queued percentage through run_.SendProgress on a thread started by
    // service_.StartThread; when it cannot start, nothing is uploaded.
    StatusReporter reporter([this](int progress) { return run_.SendProgress(progress); }, service_.StartThread);
    if (reporter.StartError()) return reporter.StartError();
    ProgressDisplay display(service_.Logger, service_.Stdout, service_.IsTTY);
    PackageProgress progress(progressFiles(described.files), described.totalSize, reporter, display, service_.Now);
    // Sets the tally's start time, so the MB/s figure counts from here.
    progress.Start();
    // Each engine report is passed to PackageProgress with the file's index, phase and byte
    // counts.
    auto uploaded = run_.Upload(described, version, false, concurrency, display,
                                [&](size_t index, const transfer::UploadProgress& report) {
                                  progress.Report(index, report.Phase, report.UploadedBytes, report.TotalBytes);
                                });
    if (!uploaded) return uploaded.error();
    // A failed close fails the upload even though every file was transferred.
    if (auto err = reporter.Close()) return err;
    return uploaded;
  }

  PackageService& service_;
  Publication& run_;
};

}  // namespace

sdkerrors::Error PackageService::Run(const ctx::Context& context, int concurrency,
                                     const std::vector<std::string>& paths, const std::string& version,
                                     const std::string& changelog, const std::string& channelSlug) {
  // Concurrency 0 is resolved here; an invalid value returns before a Publication exists, so there
  // is nothing for Finish to report.
  auto workers = transfer::EffectiveConcurrency(concurrency);
  if (!workers) return workers.error();
  Publication run(Client, Logger, Stdout, context, Events);
  // An empty channel slug becomes "package".
  auto err = PackageRun(*this, run).Run(*workers, paths, version, changelog, channelSlug.empty() ? "package" : channelSlug);
  // Finish receives the run's error, empty on success, with the prefix for the failure message.
  return run.Finish(err, "[pelmora] Upload failed: ");
}

}  // namespace pelmora::publish
