/*
 * Chooses who a compatibility publishing command acts as and builds the matching session client:
 * the configured project token when present, else a stored user login scoped to the project given.
 */
#include "cli/session_adapters.h"

namespace pelmora::cli {

using sdkerrors::Result;

Result<publishCredentials> resolvePublishCredentials(const config::Config& config, const std::string& project,
                                                     std::chrono::system_clock::time_point now) {
  // Project is left empty so newPublishingClient picks the token-based client.
  if (!config.Token.empty()) return publishCredentials{.token = config.Token, .project = ""};
  if (project.empty()) {
    return sdkerrors::New(
        "project token is required: pass --token or set PELMORA_TOKEN, or login and pass --project");
  }
  // The login's validity is judged against the caller's `now`.
  if (!config.HasValidUserToken(now)) return sdkerrors::New("CLI login is required for --project: run pelmora login");
  return publishCredentials{.token = config.UserToken, .project = project};
}

std::unique_ptr<publish::APISessionClient> newPublishingClient(const client::Client& api,
                                                              const publishCredentials& credentials) {
  // An empty project marks project-token credentials.
  if (credentials.project.empty()) return std::make_unique<publish::APISessionClient>(api);
  return std::make_unique<publish::UserSessionClient>(api, credentials.project);
}

}  // namespace pelmora::cli
