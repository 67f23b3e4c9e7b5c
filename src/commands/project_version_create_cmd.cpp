/*
 * Runs `project version create`, which publishes files to a package channel or a directory to a
 * static-site channel. runVersionCreate performs the cheap flag checks first, then gets the user
 * client, resolves and checks the channel, and derives the version label. After that it runs the
 * package or site service either directly, for a dry run, or inside app::RunLoggedCommand. With
 * --json and no dry run, workflow output goes to a stream that drops every byte and the verify
 * report goes to standard error, so only the final JSON record reaches `out`.
 * channelSelectionError turns a channel that cannot be used into an error that names the project's
 * enabled channels.
 */
#include "commands/project_version_create_cmd.h"

#include <cstdint>
#include <optional>
#include <streambuf>
#include <vector>

#include <fmt/format.h>

#include "app/run.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "commands/event_stream.h"
#include "commands/limit_rate.h"
#include "commands/project_channel_cmd.h"
#include "commands/project_common.h"
#include "commands/session.h"
#include "publish/package.h"
#include "publish/site.h"
#include "publish/version_label.h"
#include "text/quote.h"

namespace pelmora::commands {

using cli::Command;
using cli::newUsageError;
using cli::validateInputs;
using cli::writeJSON;
using cli::isTerminal;

namespace {

using sdkerrors::Error;

// Takes every byte and keeps none, so --json leaves only the final object.
class DiscardBuffer final : public std::streambuf {
 protected:
  // Returning not_eof keeps the stream from entering a failed state when it writes to this buffer,
  // which has no storage.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  // Reports every byte as written while storing nothing.
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

struct CreateOptions {
  // Flags write into these fields directly; concurrency starts at 4 and limitRate at 0.
  int concurrency = 4;
  std::string channel;
  std::vector<std::string> files;
  std::string dir;
  std::string version;
  std::string changelog;
  bool asJSON = false;
  std::vector<std::string> excludes;
  bool dryRun = false;
  bool verify = false;
  std::string events;
  std::int64_t limitRate = 0;
};

// A value made only of spaces counts as no directory, so --dir " " behaves as if the flag were
// absent.
bool hasDir(const CreateOptions& options) { return !text::TrimSpace(options.dir).empty(); }

// The channel's type must match the kind of input given.
Error checkChannelInput(Command& command, const client::Channel& channel, const CreateOptions& options) {
  // With a package channel, passing --dir dist and no --file gives a usage error; any type other
  // than package or static-site gives a plain error rather than a usage error.
  if (channel.Type == "package") {
    if (options.files.empty() || hasDir(options)) {
      return newUsageError(command, "Package channel requires --file and does not accept --dir");
    }
    return {};
  }
  if (channel.Type == "static-site") {
    if (!hasDir(options) || !options.files.empty()) {
      return newUsageError(command, "Static Site channel requires --dir and does not accept --file");
    }
    return {};
  }
  return sdkerrors::Errorf("unsupported channel type {}", text::Quote(channel.Type));
}

sdkerrors::Result<client::Channel> usableChannel(Command& command, const client::Client& api,
                                                 const std::string& project, const CreateOptions& options) {
  // A failed lookup and a disabled channel both go through channelSelectionError, so the user sees
  // the enabled channels in either case; only Enabled == 1 counts as enabled.
  auto channel = api.GetProjectChannel(command.Context(), project, options.channel);
  if (!channel) return channelSelectionError(command, api, project, options.channel, channel.error());
  if (channel->Enabled != 1) {
    return channelSelectionError(command, api, project, options.channel, sdkerrors::New("channel is disabled"));
  }
  if (Error err = checkChannelInput(command, *channel, options)) return err;
  return channel;
}

// Keys in sorted order; each artifact keeps its record's member order.
text::OrderedJSON createdVersionJSON(const client::SubmitResult& result, const std::string& channelSlug,
                                     const std::string& versionNumber,
                                     const std::optional<publish::VerifiedTotal>& verified) {
  // Each artifact becomes an object holding id, filename and download_url, appended in the order
  // SubmitResult lists them.
  text::OrderedJSON artifacts = nullptr;
  for (const auto& artifact : result.Artifacts) {
    artifacts.push_back({{"id", artifact.ID}, {"filename", artifact.Filename}, {"download_url", artifact.DownloadURL}});
  }
  text::OrderedJSON created{{"artifacts", artifacts},
                            {"channel", channelSlug},
                            {"projectSlug", result.ProjectSlug},
                            {"siteUrl", result.SiteURL}};
  // Present only when the published version carries a verification total.
  if (verified) created["verified"] = publish::verifiedJSON(*verified);
  created["versionId"] = result.VersionID;
  created["versionNumber"] = versionNumber;
  return created;
}

Error runVersionCreate(Command& command, std::ostream& out, const CreateOptions& options, const std::string& project,
                       publish::EventStream* events) {
  if (Error err = checkUploadConcurrency(command, options.concurrency)) return err;
  // Rejected here, before any network call, whatever the channel type turns out to be.
  if (!options.files.empty() && hasDir(options)) {
    return newUsageError(command, "--file and --dir cannot be used together");
  }
  if (!options.excludes.empty() && !options.files.empty()) {
    return newUsageError(command, "--exclude applies to --dir only");
  }
  // The user client and the config used below come from the same call; a failure stops the command
  // before the channel lookup.
  auto user = cliUserClient(command);
  if (!user) return user.error();
  client::Client& api = *user->Client;
  auto channel = usableChannel(command, api, project, options);
  if (!channel) return channel.error();
  // The label feeds the service run, the log's run options and the JSON record alike.
  auto label = publish::EffectiveVersionLabel(options.version);
  if (!label) return label.error();

  DiscardBuffer discarded;
  std::ostream discard(&discarded);
  // With --dry-run the plan is still written to `out`, even with --json, since planForm is told
  // about both flags.
  std::ostream& workflowOut = options.asJSON && !options.dryRun ? discard : out;
  const publish::Preflight preflight{.VersionGiven = publish::VersionLabelGiven(options.version),
                                     .Plan = planForm(options.dryRun, options.asJSON)};
  // Copied, so that turning Debug off for --json changes only this run's config and not
  // user->Config.
  config::Config runConfig = user->Config;
  if (options.asJSON) runConfig.Debug = false;

  // Rate limiting is applied first and the events observer is added on top; digests are computed
  // only with --verify.
  transfer::Settings transfers = withEventsObserver(rateLimitedTransfers(options.limitRate), events);
  transfers.Digests = options.verify;
  // sessions is read again after the run, through Result(), to build the JSON record.
  publish::UserSessionClient sessions(api, project, transfers);
  // With --json, the JSON result stays alone on standard output.
  std::ostream& verifyReport = options.asJSON ? command.ErrOrStderr() : out;
  const publish::VerifySettings verify = verifySettings(options.verify, api, verifyReport);
  publish::PublishedVersion published;
  auto work = [&](ctx::Context context, logging::Logger& logger) -> Error {
    // Any channel that is not package reaches SiteService, since checkChannelInput has already
    // refused every type other than package and static-site.
    if (channel->Type == "package") {
      publish::PackageService service{.Client = sessions,
                                      .Logger = &logger,
                                      .Stdout = workflowOut,
                                      .IsTTY = isTerminal(workflowOut),
                                      .BaseURL = runConfig.BaseURL,
                                      .Preflight = preflight,
                                      .Published = &published,
                                      .Verify = verify,
                                      .Events = events};
      return service.Run(context, options.concurrency, options.files, *label, options.changelog, channel->Slug);
    }
    publish::SiteService service{.Client = sessions,
                                 .Logger = &logger,
                                 .Stdout = workflowOut,
                                 .Stderr = command.ErrOrStderr(),
                                 .IsTTY = isTerminal(workflowOut),
                                 .Preflight = preflight,
                                 .Published = &published,
                                 .Excludes = publish::ExcludeRules(options.excludes),
                                 .Verify = verify,
                                 .Events = events};
    return service.Run(context, options.concurrency, options.dir, *label, options.changelog, channel->Slug);
  };
  // A dry run skips the command log and the JSON record; it uses a default Logger and returns
  // whatever the service returns.
  if (options.dryRun) {
    logging::Logger none;
    return work(command.Context(), none);
  }
  app::RunOptions runOptions{.Config = runConfig,
                             .BaseURL = runConfig.BaseURL,
                             .Version = *label,
                             .Files = options.files,
                             .Dir = options.dir};
  // The logged run writes to the same workflowOut as the services, so --json also drops its
  // output.
  if (Error err = app::RunLoggedCommand(command.Context(), workflowOut, "project-version-create", work, runOptions)) {
    return err;
  }
  if (!options.asJSON) return {};
  // The record combines the session's submit result, the channel slug, the label and the verified
  // total that the service stored in `published`.
  return writeJSON(out, createdVersionJSON(sessions.Result(), channel->Slug, *label, published.Verified));
}

}  // namespace

Error channelSelectionError(Command& command, const client::Client& api, const std::string& project,
                            const std::string& channel, const Error& cause) {
  // When listing fails as well, the original cause is kept, wrapped with the channel name.
  auto channels = api.ListProjectChannels(command.Context(), project);
  if (!channels) return sdkerrors::Wrapf(cause, "channel {} is unavailable: {}", text::Quote(channel), cause);
  std::string enabled;
  // Only channels with Enabled == 1 are named, joined with ", ". With package enabled and
  // static-site at Enabled 0, the message ends "available channels: package"; when none are
  // enabled, the list is empty.
  for (const auto& listed : *channels) {
    if (listed.Enabled != 1) continue;
    if (!enabled.empty()) enabled += ", ";
    enabled += listed.Slug;
  }
  return sdkerrors::Errorf("channel {} is unavailable: {}; available channels: {}", text::Quote(channel), cause,
                           enabled);
}

std::unique_ptr<Command> newProjectVersionCreateCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("create <project-name-or-id>", "Upload artifacts and create a version");
  // The long help puts both channel descriptions first, then the site index help, then the events
  // help.
  command->Long = fmt::format(
      "Upload artifacts and create a version in a project channel.\n\nPackage: {}\nStatic Site: {}\n\n{}\n\n{}",
      packageChannel().Description, staticSiteChannel().Description, siteIndexHelp, eventsHelp);
  command->Example =
      "  pelmora project version create demo --channel package --file app.zip --version 1.0.0\n"
      "  pelmora project version create demo --channel static-site --dir dist --version 1.0.0";
  auto options = std::make_shared<CreateOptions>();
  auto& flags = command->Flags();
  addConcurrencyFlag(flags, &options->concurrency);
  flags.StringVar(&options->channel, "channel", "", "", "Project channel").Choices = supportedChannelSlugs();
  flags.StringsVar(&options->files, "file", "", "Package file path(s)").Kind = cli::ValueKind::File;
  flags.StringVar(&options->dir, "dir", "", "", "Static Site directory").Kind = cli::ValueKind::Directory;
  addVersionFlag(flags, &options->version);
  addChangelogFlag(flags, &options->changelog);
  addJSONFlag(flags, &options->asJSON);
  addExcludeFlag(flags, &options->excludes);
  addDryRunFlag(flags, &options->dryRun);
  addVerifyFlag(flags, &options->verify);
  addEventsFlag(flags, &options->events);
  addLimitRateFlag(flags, &options->limitRate);
  // The third list groups --file and --dir, while the channel-type rules are enforced later by
  // checkChannelInput.
  command->Args = validateInputs({"<project-name-or-id>"}, {"channel"}, {"file", "dir"});
  command->ArgKinds = projectArgument;
  command->Run = [&out, options](Command& self, const std::vector<std::string>& args) {
    // runWithEvents turns --events into the EventStream pointer that is passed down to the
    // transfers and the services.
    return runWithEvents(self, options->events, [&](publish::EventStream* events) {
      return runVersionCreate(self, out, *options, args[0], events);
    });
  };
  return command;
}

}  // namespace pelmora::commands
