/*
 * Declares the client the site deploy uses: the session operations of upload::sessionClient plus
 * one call that submits the uploaded files as a site version.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/records.h"
#include "ctx/context.h"
#include "sdkerrors/error.h"
#include "upload/client.h"

namespace pelmora::site {

// The site workflow's client: a session client that submits a site.
class Client : public virtual upload::sessionClient {
 public:
  // The site deploy calls it after the upload, passing the file count and one artifact per file in
  // sorted order.
  virtual sdkerrors::Result<client::SubmitResult> SubmitSite(const ctx::Context& context, const std::string& sessionID,
                                                             const std::string& versionNumber,
                                                             const std::string& changelog, std::int64_t fileCount,
                                                             const std::vector<client::Artifact>& artifacts) = 0;
};

}  // namespace pelmora::site
