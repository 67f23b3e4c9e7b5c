/*
 * Turns a checked file list or a submitted version into what a command prints. writePlan picks
 * between a JSON object built by planJSON and a text table written by writePlanText, and both draw
 * on the same PublishedFiles. publishedVersionJSON assembles the result of a real publication,
 * pairing each submitted artifact with the download URL at the same position and adding the
 * verified totals when they exist. In every object the keys are inserted in alphabetical order.
 */
#include "publish/outcome.h"

#include <fmt/format.h>

#include "publish/progress.h"
#include "text/quote.h"
#include "text/table.h"
#include "transfer/media_types.h"

namespace pelmora::publish {

namespace {

text::OrderedJSON planJSON(const std::string& channelSlug, const std::string& version, const PublishedFiles& files) {
  text::OrderedJSON listed = text::OrderedJSON::array();
  for (const auto& file : files.files) {
    listed.push_back({{"name", file.name},
                      {"path", file.filePath},
                      {"size", file.fileSize},
                      {"contentType", transfer::contentTypeFor(file.name)}});
  }
  // "dryRun" is always true here, and "totalFiles" is the count of files kept after exclusion, not
  // of those excluded.
  return text::OrderedJSON{{"channel", channelSlug},       {"dryRun", true},
                           {"excluded", files.excluded},   {"files", listed},
                           {"totalBytes", files.totalSize}, {"totalFiles", files.files.size()},
                           {"versionNumber", version}};
}

sdkerrors::Error writePlanText(std::ostream& out, const std::string& channelSlug, const std::string& version,
                               const PublishedFiles& files) {
  // The version and channel slug pass through text::Printable, as the excluded names do below.
  out << text::Printable(fmt::format("[pelmora] Dry run: version {} to the {} channel; nothing is sent", version,
                                     channelSlug))
      << '\n';
  text::TableWriter table(out);
  for (const auto& file : files.files) {
    table.Row({file.name, formatBytes(file.fileSize), transfer::contentTypeFor(file.name)});
  }
  // Rows are written by Flush; when it fails, neither the excluded names nor the total line are
  // written.
  if (auto err = table.Flush()) return err;
  for (const auto& name : files.excluded) out << "[pelmora] Excluded: " << text::Printable(name) << '\n';
  // "file" is used only for exactly one; zero gives "0 files". For 1536 bytes the line ends "1.5
  // KB (1536 bytes)".
  out << fmt::format("[pelmora] Total: {} {}, {} ({} bytes)\n", files.files.size(),
                     files.files.size() == 1 ? "file" : "files", formatBytes(files.totalSize), files.totalSize)
      << std::flush;
  return {};
}

}  // namespace

sdkerrors::Error writePlan(std::ostream& out, PlanForm form, const std::string& channelSlug,
                           const std::string& version, const PublishedFiles& files) {
  // Every form other than JSON, None included, writes the text plan.
  if (form == PlanForm::JSON) return text::WriteJSON(out, planJSON(channelSlug, version, files));
  return writePlanText(out, channelSlug, version, files);
}

text::OrderedJSON verifiedJSON(const VerifiedTotal& verified) {
  return text::OrderedJSON{{"bytes", verified.Bytes}, {"files", verified.Files}};
}

text::OrderedJSON publishedVersionJSON(const PublishedVersion& published) {
  text::OrderedJSON files = text::OrderedJSON::array();
  for (size_t i = 0; i < published.Files.size(); ++i) {
    const client::Artifact& artifact = published.Files[i];
    text::OrderedJSON file{
        {"name", artifact.Filename}, {"size", artifact.FileSize}, {"taskId", artifact.UploadTaskID}};
    // DownloadURLs may be shorter than Files (empty for a site); files past its end get no
    // "downloadUrl" key.
    if (i < published.DownloadURLs.size()) file["downloadUrl"] = published.DownloadURLs[i];
    files.push_back(std::move(file));
  }
  text::OrderedJSON result{{"channel", published.Channel},
                           {"files", files},
                           {"projectSlug", published.Submitted.ProjectSlug},
                           {"siteUrl", published.Submitted.SiteURL}};
  // "verified" is added only when present, and at this point so that it falls between "siteUrl"
  // and "versionId".
  if (published.Verified) result["verified"] = verifiedJSON(*published.Verified);
  result["versionId"] = published.Submitted.VersionID;
  result["versionNumber"] = published.VersionNumber;
  result["versionPage"] = published.VersionPage;
  return result;
}

}  // namespace pelmora::publish
