#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::config {

// The resolved configuration of one command run. Loaded afresh by each
// command; never cached.
struct Config {
  std::string BaseURL;     // service base URL, trailing slashes kept
  std::string APIBaseURL;  // base of every API request, no trailing slash
  std::string Token;       // project token (never stored in the file)
  std::string UserToken;   // login token from the file
  std::string Email;       // logged-in user's e-mail from the file
  std::string ExpiresAt;   // login expiry, RFC 3339 text from the file
  bool Debug = false;
  bool NoLog = false;
  std::string HomeDir;  // the client home; command logs and the file live here

  // Whether a login token is stored and its expiry (when known) lies
  // strictly after `now`. An expiry that is not RFC 3339 counts as expired.
  bool HasValidUserToken(std::chrono::system_clock::time_point now) const;
};

// The record of "config.json" in a home directory.
struct FileConfig {
  std::string BaseURL;    // "base_url"
  std::string UserToken;  // "user_token"
  std::string Email;      // "email"
  std::string ExpiresAt;  // "expires_at"
};

// Resolves the configuration: flag, then PELMORA_* variable, then the legacy
// DOVREL_* variable, then the file, then the built-in default. A file that
// cannot be read fails with "read CLI config <path>: <cause>".
// `tokenOverride` is used unchanged when not empty; `baseURLOverride` is the
// --base-url value.
sdkerrors::Result<Config> LoadWithBaseURL(const std::string& tokenOverride, const std::string& baseURLOverride);

// The base URL that applies without a flag: variables, then `fileBaseURL`
// trimmed, then the default.
std::string ResolveBaseURLWithConfig(std::string_view fileBaseURL);

// True exactly for "1" and "true", ignoring case and surrounding blanks.
bool IsTruthyEnvFlag(std::string_view value);

// The record in the content of a "config.json"; null gives an empty record.
sdkerrors::Result<FileConfig> DecodeFileConfig(std::string_view content);

// Reads "config.json" in `dir`; a missing file gives an empty record.
sdkerrors::Result<FileConfig> ReadFileConfig(const std::string& dir);

// Writes "config.json" in `dir` (created with mode 0700) with mode 0600,
// readable by no one else also when it existed before with wider modes. The
// new file replaces the old one in one step, so a failed write leaves the
// old file as it was; a linked file is replaced at the link's target.
sdkerrors::Error WriteFileConfig(const std::string& dir, const FileConfig& record);

// Removes the login from the file in `dir`, keeping the base URL. When `dir`
// holds no file, the legacy home's file is the starting point; the legacy
// file itself is never changed.
sdkerrors::Error ClearUserToken(const std::string& dir);

}  // namespace pelmora::config
