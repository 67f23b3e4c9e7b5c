/*
 * Runs one static-site deploy. SiteService::Run resolves the worker count, wraps the run in a
 * Publication and hands the steps to SiteRun; Publication::Finish then turns SiteRun's error into
 * the final outcome. SiteRun describes the directory's files and warns when the root has no
 * index.html. It then runs the preflight, opens a session, uploads with a progress line, reports
 * 90, submits the site and verifies each file through the site's address. Events and Published,
 * when set, receive the plan and the submitted version.
 */
#include "publish/site.h"

#include <algorithm>

#include <fmt/format.h>

#include "publish/workflow.h"
#include "text/quote.h"
#include "text/url.h"

namespace pelmora::publish {

namespace {

constexpr const char* missingIndexWarning =
    "[pelmora] WARNING: No index.html was found in the directory root. The deployment will continue, but the site "
    "root URL will return 404. Add index.html to the directory root to provide a homepage.";

bool hasRootIndex(const std::vector<PublishedFile>& files) {
  // The whole name must equal "index.html", so a nested file such as "docs/index.html" does not
  // count as the homepage.
  return std::any_of(files.begin(), files.end(), [](const PublishedFile& file) { return file.name == "index.html"; });
}

// Each uploaded file below the site's address.
std::vector<PublishedCopy> siteCopies(const std::vector<PublishedFile>& files,
                                      const std::vector<transfer::UploadedFile>& uploaded, const std::string& siteURL) {
  std::vector<PublishedCopy> copies;
  // Pairs files and uploads by position, which relies on the upload returning files in input
  // order. Any surplus in the longer list is skipped.
  for (size_t i = 0; i < files.size() && i < uploaded.size(); ++i) {
    copies.push_back(
        PublishedCopy{.Name = files[i].name, .URL = siteFileURL(siteURL, files[i].name), .Uploaded = uploaded[i]});
  }
  return copies;
}

// The main sequence of a site deploy.
class SiteRun {
 public:
  SiteRun(SiteService& service, Publication& run) : service_(service), run_(run) {}

  sdkerrors::Error Run(int concurrency, const std::string& directory, const std::string& version,
                       const std::string& changelog, const std::string& channelSlug) {
    run_.LogOnly(fmt::format("[pelmora] Site deploy started. version={} dir={}", version, directory));
    auto described = describeSiteFiles(directory, platform::IsPathSeparator('\\'), service_.Excludes);
    if (!described) return described.error();
    if (service_.Events) service_.Events->Plan(*described, true);
    if (!hasRootIndex(described->files)) {
      service_.Stderr << missingIndexWarning << '\n' << std::flush;
      run_.LogOnly(missingIndexWarning);
    }
    // A returned value ends the run with that value before any session is opened.
    if (auto end = run_.Preflight(service_.Preflight, service_.Stdout, channelSlug, version, *described)) return *end;
    if (auto err = run_.Open(channelSlug)) return err;

    run_.Info(fmt::format("[pelmora] Uploading {} files from {} ({:.1f} MB)...", described->files.size(), directory,
                          static_cast<double>(described->totalSize) / 1024 / 1024));
    ProgressDisplay display(service_.Logger, service_.Stdout, service_.IsTTY);
    SiteProgress progress(described->files, described->totalSize, display, service_.Now);
    progress.Start();
    auto uploaded = run_.Upload(*described, version, true, concurrency, display,
                                [&](size_t index, const transfer::UploadProgress& report) {
                                  progress.Report(index, report.Phase, report.UploadedBytes, report.TotalBytes);
                                });
    if (!uploaded) return uploaded.error();
    // The session is marked at 90 before the submit; a failed update ends the run here.
    if (auto err = run_.SendProgress(90)) return err;

    run_.Info("[pelmora] Submitting site metadata...");
    auto artifacts = artifactsOf(described->files, *uploaded);
    auto result = run_.Client().SubmitSite(run_.Context(), run_.SessionID(), version, changelog,
                                           static_cast<std::int64_t>(described->files.size()), artifacts);
    if (!result) return result.error();
    run_.Submitted();
    // User info is removed before the address is printed or used to build file addresses. The
    // emptiness check below looks at the raw SiteURL trimmed of spaces.
    const std::string siteURL = text::WithoutUserInfo(result->SiteURL);
    PublishedVersion published{.Channel = channelSlug,
                               .VersionNumber = version,
                               .VersionPage = "",
                               .Submitted = *result,
                               .Files = std::move(artifacts),
                               .DownloadURLs = {}};
    // Events hear the submitted version before verification, so a later verification failure still
    // follows a Submitted event. Published is filled only after verification succeeds.
    if (service_.Events) service_.Events->Submitted(published);
    run_.Info(fmt::format("[pelmora] \u2705 Site deployed. Version ID: {}", result->VersionID));
    if (!text::TrimSpace(result->SiteURL).empty()) run_.Info(fmt::format("[pelmora] \U0001F310 {}", siteURL));
    auto verified = run_.Verify(service_.Verify, siteCopies(described->files, *uploaded, siteURL), concurrency);
    if (!verified) return verified.error();
    published.Verified = *verified;
    if (service_.Published) *service_.Published = std::move(published);
    run_.LogOnly("[pelmora] Site deploy finished successfully.");
    return {};
  }

 private:
  SiteService& service_;
  Publication& run_;
};

}  // namespace

sdkerrors::Error SiteService::Run(const ctx::Context& context, int concurrency, const std::string& directory,
                                  const std::string& version, const std::string& changelog,
                                  const std::string& channelSlug) {
  // A concurrency that cannot be resolved fails the run before a Publication exists, so no session
  // is touched.
  auto workers = transfer::EffectiveConcurrency(concurrency);
  if (!workers) return workers.error();
  Publication run(Client, Logger, Stdout, context, Events);
  auto err = SiteRun(*this, run).Run(*workers, directory, version, changelog,
                                     channelSlug.empty() ? "static-site" : channelSlug);
  return run.Finish(err, "[pelmora] Site deploy failed: ");
}

}  // namespace pelmora::publish
