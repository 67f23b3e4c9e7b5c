#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/records.h"
#include "publish/files.h"
#include "publish/verify.h"
#include "sdkerrors/error.h"
#include "text/json.h"

// What a publication shows of itself beyond its progress lines: the plan of
// a dry run and the result of a submitted version.
namespace pelmora::publish {

// How a dry run shows its plan; None publishes for real.
enum class PlanForm { None, Text, JSON };

// Writes what a publication of `files` as `version` to the channel would
// send: one line per file with its published name, size and content type,
// the excluded names and a total line; or the same as one JSON object.
sdkerrors::Error writePlan(std::ostream& out, PlanForm form, const std::string& channelSlug,
                           const std::string& version, const PublishedFiles& files);

// A submitted version as a command reports it with --json.
struct PublishedVersion {
  std::string Channel;
  std::string VersionNumber;
  std::string VersionPage;  // empty for a site
  client::SubmitResult Submitted;
  std::vector<client::Artifact> Files;    // as submitted
  std::vector<std::string> DownloadURLs;  // by position in Files; empty for a site
  std::optional<VerifiedTotal> Verified = std::nullopt;  // what --verify fetched back
};

// {"bytes": b, "files": n}
text::OrderedJSON verifiedJSON(const VerifiedTotal& verified);

// Keys in sorted order, like the other commands' JSON results.
text::OrderedJSON publishedVersionJSON(const PublishedVersion& published);

}  // namespace pelmora::publish
