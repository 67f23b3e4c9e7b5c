#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/output.h"
#include "client/client.h"
#include "config/config.h"
#include "ctx/context.h"
#include "logging/logger.h"
#include "publish/events.h"
#include "publish/outcome.h"
#include "publish/session_client.h"
#include "publish/workflow.h"
#include "sdkerrors/error.h"
#include "text/json.h"

// What the commands share about whom they act for: the logged-in user, or
// the credentials and run of a publishing command.
namespace pelmora::commands {

// The configuration and API client of a logged-in user's command.
struct UserClient {
  config::Config Config;
  std::shared_ptr<client::Client> Client;
};

// The API client of a command that talks to the service; every command
// that calls the API builds its client here. The certificate settings of the
// environment are checked first, so that one that cannot be used fails the
// command on its own, before any request.
sdkerrors::Result<std::shared_ptr<client::Client>> newAPIClient(const std::string& apiBaseURL,
                                                                const std::string& token);

// Loads the configuration with the command's --base-url and builds the API
// client from the stored login; "not logged in: run pelmora login" when no
// login is stored or it has expired. Sends nothing.
sdkerrors::Result<UserClient> cliUserClient(cli::Command& command);

// The slugs of the logged-in user's projects, for completing the command
// line `words`: asked of the service in the configuration (never one named on
// the unfinished line) within 2 s; nothing on any failure. Prints nothing and
// writes no command log.
std::vector<std::string> projectSlugsForCompletion(const ctx::Context& context, cli::ValueKind kind,
                                                   const std::vector<std::string>& words);

// "--upload-concurrency must be between 1 and 8", as a usage error of the
// command, outside 1 to 8.
sdkerrors::Error checkUploadConcurrency(cli::Command& command, int concurrency);

// --json: the command writes one JSON document instead of text.
void addJSONFlag(cli::FlagSet& flags, bool* asJSON);

// The --json form of an API record or a list of them.
inline constexpr auto recordJSON = [](const auto& record) { return client::ToJSON(record); };

// Fetches something with the logged-in user's client and prints it: as the
// JSON document `json` makes of it with --json, else as `write` writes it.
template <class Fetch, class JSONOf, class Write>
sdkerrors::Error printForUser(cli::Command& command, std::ostream& out, bool asJSON, Fetch fetch, JSONOf json,
                              Write write) {
  auto user = cliUserClient(command);
  if (!user) return user.error();
  auto fetched = fetch(*user->Client);
  if (!fetched) return fetched.error();
  if (asJSON) return cli::writeJSON(out, json(*fetched));
  return write(out, *fetched);
}

// --yes and --json of a delete command.
struct DeleteFlags {
  bool yes = false;
  bool asJSON = false;
};
void addDeleteFlags(cli::FlagSet& flags, DeleteFlags& options);

// What a delete command does: asks `prompt` unless --yes (refusing when
// input is no terminal), then removes with the logged-in user's client and
// prints `deleted` with --json, else the line `done`.
sdkerrors::Error confirmAndDelete(cli::Command& command, std::ostream& out, const DeleteFlags& options,
                                  const std::string& prompt,
                                  const std::function<sdkerrors::Error(const client::Client&)>& remove,
                                  const text::OrderedJSON& deleted, const std::string& done);

// The flags every publishing command has, each with its one help text:
// --upload-concurrency, --version and --changelog.
void addConcurrencyFlag(cli::FlagSet& flags, int* concurrency);
void addVersionFlag(cli::FlagSet& flags, std::string* version);
void addChangelogFlag(cli::FlagSet& flags, std::string* changelog);

// The flags of upload and deploy-site that say how and as whom they publish.
struct PublishOptions {
  int concurrency = 4;
  std::string token;
  std::string project;
  std::string version;
  std::string changelog;
  bool dryRun = false;
  bool asJSON = false;
  bool verify = false;
  std::string events;  // --events: a file, "-" or empty
  std::int64_t limitRate = 0;  // bytes per second; 0: no limit
};

// What the work of upload and deploy-site receives inside the command log.
struct PublishRun {
  const ctx::Context& Context;
  logging::Logger& Logger;
  publish::SessionClient& Sessions;
  const config::Config& Config;
  const std::string& Version;  // the version label
  std::ostream& Out;           // for the workflow's lines or the dry run's plan
  publish::Preflight Preflight;
  publish::PublishedVersion* Published;  // not null with --json
  publish::VerifySettings Verify;        // a transport with --verify
  publish::EventStream* Events;          // not null with --events
};

// The help paragraph of the commands that deploy a site.
inline constexpr const char* siteIndexHelp =
    "Static Site deployments require a root index.html for the site root URL. If the\n"
    "file does not exist, the CLI warns that the site root will return 404 and continues\n"
    "the deployment.";

// The help paragraph of the commands that take --events.
inline constexpr const char* eventsHelp =
    "With --events, each step of the run is written to the file (- for standard error) as it\n"
    "happens, one JSON object per line with \"v\", \"event\" and \"time\": plan, session,\n"
    "file_start, part_retry, file_done, submitted, verified and failed. \"v\" stays 1 while\n"
    "events and fields are only added.";

// --token and --project of upload and deploy-site.
void addCredentialFlags(cli::FlagSet& flags, PublishOptions& options);

// --dry-run of the publishing commands.
void addDryRunFlag(cli::FlagSet& flags, bool* dryRun);
// --events of the publishing commands.
void addEventsFlag(cli::FlagSet& flags, std::string* path);
// --exclude of the commands that deploy a site.
void addExcludeFlag(cli::FlagSet& flags, std::vector<std::string>* patterns);

// --verify of the publishing commands.
void addVerifyFlag(cli::FlagSet& flags, bool* verify);
// What --verify fetches with, and where its line goes; nothing without it.
publish::VerifySettings verifySettings(bool verify, const client::Client& api, std::ostream& report);

// The form of a dry run's plan, or none for a real run.
publish::PlanForm planForm(bool dryRun, bool asJSON);

// Runs upload or deploy-site: checks the concurrency, loads the
// configuration with --token, settles the credentials and the version
// label, then runs `work` inside the command log `name` (which records the
// files or the directory) with a session client acting with the project
// token, or, without one, as the logged-in user on --project. A dry run
// writes no log. With --json the workflow's lines go to standard error and
// the submitted version is written to `out` as one JSON object. With
// --events the run's events are written as they happen.
sdkerrors::Error runCompatibilityPublish(cli::Command& command, std::ostream& out, const std::string& name,
                                         const PublishOptions& options, const std::vector<std::string>& files,
                                         const std::string& dir,
                                         const std::function<sdkerrors::Error(const PublishRun&)>& work);

}  // namespace pelmora::commands
