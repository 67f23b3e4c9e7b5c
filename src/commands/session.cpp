/*
 * Gathers what the commands share to act for someone: building API clients, the logged-in user's
 * client, flag registrations with fixed help texts, the delete-confirmation flow and the
 * publishing run. Publishing goes runCompatibilityPublish, then runWithEvents, then runPublish,
 * which validates concurrency, loads the configuration with the token override, resolves
 * credentials, settles the version label and builds the API and session clients before handing one
 * PublishRun to the command's work. A dry run calls that work directly with a throwaway logger; a
 * real run goes through app::RunLoggedCommand. Each path loads its own configuration.
 */
#include "commands/session.h"

#include <chrono>

#include "app/run.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "commands/event_stream.h"
#include "commands/limit_rate.h"
#include "publish/version_label.h"

namespace pelmora::commands {

using sdkerrors::Error;
using sdkerrors::Result;

namespace {

// Who a compatibility publishing command acts as: the project token, or a
// logged-in user on the project named with --project.
struct PublishCredentials {
  std::string token;
  std::string project;  // empty when the project token is used
};

// The project token wins and --project is then ignored; without it a valid
// stored login and --project are required.
Result<PublishCredentials> resolvePublishCredentials(const config::Config& config, const std::string& project,
                                                     std::chrono::system_clock::time_point now) {
  // An empty project in the result is what later selects the token-based session client.
  if (!config.Token.empty()) return PublishCredentials{.token = config.Token, .project = ""};
  if (project.empty()) {
    return sdkerrors::New(
        "project token is required: pass --token or set PELMORA_TOKEN, or login and pass --project");
  }
  // The expiry is checked against the caller's `now`, so the whole run judges the login at one
  // instant.
  if (!config.HasValidUserToken(now)) return sdkerrors::New("CLI login is required for --project: run pelmora login");
  return PublishCredentials{.token = config.UserToken, .project = project};
}

// The workflows' client for the credentials, over `api` (which must carry
// `credentials.token`).
std::unique_ptr<publish::APISessionClient> newPublishingClient(const client::Client& api,
                                                              const PublishCredentials& credentials,
                                                              const transfer::Settings& transfers) {
  // With the project token the sessions act for the token's own project; otherwise a
  // UserSessionClient carries the named project alongside the login token.
  if (credentials.project.empty()) return std::make_unique<publish::APISessionClient>(api, transfers);
  return std::make_unique<publish::UserSessionClient>(api, credentials.project, transfers);
}

}  // namespace

Result<std::shared_ptr<client::Client>> newAPIClient(const std::string& apiBaseURL, const std::string& token) {
  auto transport = http::NewTransport();
  if (!transport) return transport.error();
  return client::New(apiBaseURL, token, std::move(*transport));
}

Result<UserClient> cliUserClient(cli::Command& command) {
  // No token override, so only the stored login and the --base-url in effect for this command
  // matter here.
  auto config = config::LoadWithBaseURL("", cli::inheritedBaseURL(command));
  if (!config) return config.error();
  // Checked before any client is built, so a missing or expired login fails without touching the
  // network.
  if (!config->HasValidUserToken(std::chrono::system_clock::now())) {
    return sdkerrors::New("not logged in: run pelmora login");
  }
  auto api = newAPIClient(config->APIBaseURL, config->UserToken);
  if (!api) return api.error();
  return UserClient{std::move(*config), std::move(*api)};
}

std::vector<std::string> projectSlugsForCompletion(const ctx::Context& context, cli::ValueKind kind,
                                                   const std::vector<std::string>& words) {
  // Completion runs while the user waits at the shell, so the project listing gets at most 2
  // seconds.
  constexpr auto limit = std::chrono::seconds(2);
  if (kind != cli::ValueKind::Project) return {};
  // A URL still being typed is no place to send the login to.
  for (const auto& word : words) {
    if (word == "--base-url" || word.rfind("--base-url=", 0) == 0) return {};
  }
  // Loaded without overrides, so the service comes from the environment, the file or the default.
  auto config = config::LoadWithBaseURL("", "");
  if (!config || !config->HasValidUserToken(std::chrono::system_clock::now())) return {};
  auto api = newAPIClient(config->APIBaseURL, config->UserToken);
  if (!api) return {};
  // The timeout is layered on the caller's context, so cancelling the caller still stops the
  // listing.
  auto limited = ctx::WithTimeout(context, limit);
  auto projects = (*api)->ListProjects(limited.context);
  if (!projects) return {};
  std::vector<std::string> slugs;
  for (const auto& project : *projects) {
    // Projects without a slug are skipped rather than offered as empty words.
    if (!project.Slug.empty()) slugs.push_back(project.Slug);
  }
  return slugs;
}

Error checkUploadConcurrency(cli::Command& command, int concurrency) {
  // Inclusive range: 1 and 8 pass, 0 or 9 give the usage error.
  if (concurrency >= 1 && concurrency <= 8) return {};
  return cli::newUsageError(command, "--upload-concurrency must be between 1 and 8");
}

void addJSONFlag(cli::FlagSet& flags, bool* asJSON) { flags.BoolVar(asJSON, "json", "", false, "Output JSON"); }

void addDeleteFlags(cli::FlagSet& flags, DeleteFlags& options) {
  flags.BoolVar(&options.yes, "yes", "", false, "Skip confirmation");
  addJSONFlag(flags, &options.asJSON);
}

Error confirmAndDelete(cli::Command& command, std::ostream& out, const DeleteFlags& options, const std::string& prompt,
                       const std::function<Error(const client::Client&)>& remove, const text::OrderedJSON& deleted,
                       const std::string& done) {
  // An error here means the question could not be asked; a false value means the user declined.
  auto confirmed = cli::confirmAction(command.InOrStdin(), out, options.yes, prompt);
  if (!confirmed) return confirmed.error();
  // Declining is a success: the cancellation line is printed and no login is needed, since the
  // client is built only after this point.
  if (!*confirmed) {
    out << "Deletion canceled.\n" << std::flush;
    return {};
  }
  auto user = cliUserClient(command);
  if (!user) return user.error();
  if (Error err = remove(*user->Client)) return err;
  // With --json the caller's `deleted` document is printed, not anything returned by `remove`.
  if (options.asJSON) return cli::writeJSON(out, deleted);
  out << done << "\n" << std::flush;
  return {};
}

void addConcurrencyFlag(cli::FlagSet& flags, int* concurrency) {
  // The eight choices match the range that checkUploadConcurrency enforces.
  flags.IntVar(concurrency, "upload-concurrency", "", 4, "Maximum concurrent R2 transfers (1\u20138)").Choices = {
      "1", "2", "3", "4", "5", "6", "7", "8"};
}

void addVersionFlag(cli::FlagSet& flags, std::string* version) {
  flags.StringVar(version, "version", "", "", "Version number (default: generated as v-xxxxxxxx)");
}

void addChangelogFlag(cli::FlagSet& flags, std::string* changelog) {
  flags.StringVar(changelog, "changelog", "", "", "Changelog text");
}

void addCredentialFlags(cli::FlagSet& flags, PublishOptions& options) {
  flags.StringVar(&options.token, "token", "", "", "Project token (or set PELMORA_TOKEN)");
  flags.StringVar(&options.project, "project", "", "", "Project name or ID (uses pelmora login)").Kind =
      cli::ValueKind::Project;
}

void addDryRunFlag(cli::FlagSet& flags, bool* dryRun) {
  flags.BoolVar(dryRun, "dry-run", "", false, "Check everything and show what would be published, without sending it");
}

void addEventsFlag(cli::FlagSet& flags, std::string* path) {
  flags.StringVar(path, "events", "", "", "Write the run's events as JSON lines to this file (- for standard error)")
      .Kind = cli::ValueKind::File;
}

void addExcludeFlag(cli::FlagSet& flags, std::vector<std::string>* patterns) {
  flags.StringsVar(patterns, "exclude", "", "Leave out site files matching a .gitignore-style pattern (repeatable)");
}

void addVerifyFlag(cli::FlagSet& flags, bool* verify) {
  flags.BoolVar(verify, "verify", "", false,
                "Fetch each published file from its public URL and compare its SHA-256 with the upload (N parts: "
                "SHA-256 of the parts' SHA-256s, suffixed -N)");
}

publish::VerifySettings verifySettings(bool verify, const client::Client& api, std::ostream& report) {
  if (!verify) return {};
  // Holds a pointer to `report`, so that stream must outlive the returned settings.
  return publish::VerifySettings{.Transport = api.transport, .Report = &report};
}

publish::PlanForm planForm(bool dryRun, bool asJSON) {
  if (!dryRun) return publish::PlanForm::None;
  // Without --dry-run there is no plan whatever --json says; with it, --json picks the JSON plan
  // over text.
  return asJSON ? publish::PlanForm::JSON : publish::PlanForm::Text;
}

namespace {

Error runPublish(cli::Command& command, std::ostream& out, const std::string& name, const PublishOptions& options,
                 const std::vector<std::string>& files, const std::string& dir,
                 const std::function<Error(const PublishRun&)>& work, publish::EventStream* events) {
  // Validated first, so a bad value fails as a usage error before the configuration is read.
  if (Error err = checkUploadConcurrency(command, options.concurrency)) return err;
  // An empty --token lets PELMORA_TOKEN or DOVREL_TOKEN supply the project token.
  auto config = config::LoadWithBaseURL(options.token, cli::inheritedBaseURL(command));
  if (!config) return config.error();
  auto credentials = resolvePublishCredentials(*config, options.project, std::chrono::system_clock::now());
  if (!credentials) return credentials.error();
  // Settled once, so the dry run, the command log and the workflow all see the same label.
  auto label = publish::EffectiveVersionLabel(options.version);
  if (!label) return label.error();
  auto api = newAPIClient(config->APIBaseURL, credentials->token);
  if (!api) return api.error();

  const publish::Preflight preflight{.VersionGiven = publish::VersionLabelGiven(options.version),
                                     .Plan = planForm(options.dryRun, options.asJSON)};
  // Rate limiting is applied first and the event observer wraps it; digests are gathered only when
  // --verify will compare them.
  transfer::Settings transfers = withEventsObserver(rateLimitedTransfers(options.limitRate), events);
  transfers.Digests = options.verify;
  auto sessions = newPublishingClient(**api, *credentials, transfers);
  if (options.dryRun) {
    // A dry run skips RunLoggedCommand, so no log is written; it gets a default logger, no
    // Published target and no verify settings, and writes the plan to `out`.
    logging::Logger none;
    return work(PublishRun{command.Context(), none, *sessions, *config, *label, out, preflight, nullptr, {}, events});
  }
  publish::PublishedVersion published;
  // With --json the workflow's lines go to standard error so that `out` carries only the final
  // JSON document.
  std::ostream& workflowOut = options.asJSON ? command.ErrOrStderr() : out;
  // Called by RunLoggedCommand with its own context and logger; `published` is filled only when
  // --json asked for it.
  auto logged = [&](ctx::Context context, logging::Logger& logger) -> Error {
    return work(PublishRun{context, logger, *sessions, *config, *label, workflowOut, preflight,
                           options.asJSON ? &published : nullptr,
                           verifySettings(options.verify, **api, workflowOut), events});
  };
  app::RunOptions runOptions{
      .Config = *config, .BaseURL = config->BaseURL, .Version = *label, .Files = files, .Dir = dir};
  // A failed run returns here, before any JSON is written.
  if (Error err = app::RunLoggedCommand(command.Context(), workflowOut, name, logged, runOptions)) return err;
  if (!options.asJSON) return {};
  // `published` was filled by the workflow during the logged run above.
  return cli::writeJSON(out, publish::publishedVersionJSON(published));
}

}  // namespace

Error runCompatibilityPublish(cli::Command& command, std::ostream& out, const std::string& name,
                              const PublishOptions& options, const std::vector<std::string>& files,
                              const std::string& dir, const std::function<Error(const PublishRun&)>& work) {
  // runWithEvents supplies the stream for --events, which runPublish threads into both the
  // transfers and the PublishRun.
  return runWithEvents(command, options.events, [&](publish::EventStream* events) {
    return runPublish(command, out, name, options, files, dir, work, events);
  });
}

}  // namespace pelmora::commands
