/*
 * Resolves one run's configuration from flags, environment, the config file and built-in defaults.
 * LoadWithBaseURL reads the file, with a legacy fallback, before filling each field by precedence;
 * environment lookups go through firstEnvironmentValue, which tries the PELMORA_ name before the
 * DOVREL_ one and treats blank values as unset. HasValidUserToken later decides whether the stored
 * login may be used.
 */
#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "buildinfo/buildinfo.h"
#include "config/file_config.h"
#include "config/home.h"
#include "config/rfc3339.h"
#include "platform/environment.h"
#include "text/quote.h"

namespace pelmora::config {

namespace {

// The trimmed value of the first variable that is not blank, or "".
std::string firstEnvironmentValue(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = platform::EnvironmentValue(name);
    // An unset variable falls through to the next name.
    if (!value) continue;
    std::string trimmed = text::TrimSpace(*value);
    // A blank value also falls through: PELMORA_URL set to spaces lets DOVREL_URL apply.
    if (!trimmed.empty()) return trimmed;
  }
  return "";
}

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The API variables win over every other source, the --base-url flag included.
std::string resolveAPIBaseURL(const std::string& baseURL) {
  std::string apiURL = firstEnvironmentValue({"PELMORA_API_URL", "DOVREL_API_URL"});
  // Without an API variable, the API base is the base URL itself, only without trailing slashes.
  if (apiURL.empty()) apiURL = baseURL;
  return withoutTrailingSlashes(apiURL);
}

}  // namespace

bool IsTruthyEnvFlag(std::string_view value) {
  std::string lowered = text::TrimSpace(value);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Anything else, such as "yes" or "on", counts as false.
  return lowered == "1" || lowered == "true";
}

std::string ResolveBaseURLWithConfig(std::string_view fileBaseURL) {
  std::string fromEnvironment = firstEnvironmentValue({"PELMORA_URL", "DOVREL_URL"});
  if (!fromEnvironment.empty()) return fromEnvironment;
  std::string fromFile = text::TrimSpace(fileBaseURL);
  if (!fromFile.empty()) return fromFile;
  return std::string(buildinfo::DefaultBaseURL());
}

sdkerrors::Result<Config> LoadWithBaseURL(const std::string& tokenOverride, const std::string& baseURLOverride) {
  std::string home = sdkHomeDir();
  ConsultedFileConfig file = readFileConfigWithLegacyFallback(home);
  // A file that cannot be read fails the whole load before any field is resolved.
  if (file.err) return sdkerrors::Wrapf(file.err, "read CLI config {}: {}", file.path, file.err);

  Config config;
  config.Token = tokenOverride.empty() ? firstEnvironmentValue({"PELMORA_TOKEN", "DOVREL_TOKEN"}) : tokenOverride;
  // The flag value is trimmed, so a blank --base-url counts as not given.
  config.BaseURL = text::TrimSpace(baseURLOverride);
  if (config.BaseURL.empty()) config.BaseURL = ResolveBaseURLWithConfig(file.record.BaseURL);
  config.APIBaseURL = resolveAPIBaseURL(config.BaseURL);
  config.UserToken = text::TrimSpace(file.record.UserToken);
  config.Email = text::TrimSpace(file.record.Email);
  config.ExpiresAt = text::TrimSpace(file.record.ExpiresAt);
  config.Debug = IsTruthyEnvFlag(firstEnvironmentValue({"PELMORA_DEBUG", "DOVREL_DEBUG"}));
  config.NoLog = IsTruthyEnvFlag(firstEnvironmentValue({"PELMORA_NO_LOG", "DOVREL_NO_LOG"}));
  config.HomeDir = home;
  return config;
}

bool Config::HasValidUserToken(std::chrono::system_clock::time_point now) const {
  if (text::TrimSpace(UserToken).empty()) return false;
  // A token with no recorded expiry never expires.
  if (text::TrimSpace(ExpiresAt).empty()) return true;
  auto expiry = parseRFC3339(text::TrimSpace(ExpiresAt));
  // An unparsable expiry, or one equal to `now`, makes the token invalid.
  return expiry && expiry->After(now);
}

}  // namespace pelmora::config
