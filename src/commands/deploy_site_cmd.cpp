/*
 * Defines deploy-site, a compatibility command that publishes a static site from a directory. Its
 * flags fill a DeploySiteOptions that the builder and Run share. Run passes the shared publishing
 * steps to runCompatibilityPublish together with a callback. That callback builds a
 * publish::SiteService from the PublishRun it is given, then runs it over the directory with the
 * run's version, the changelog and the concurrency.
 */
#include "commands/deploy_site_cmd.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/output.h"
#include "cli/usage.h"
#include "commands/limit_rate.h"
#include "commands/session.h"
#include "publish/site.h"

namespace pelmora::commands {

using cli::Command;

namespace {

// The settings that the publishing commands share, plus the site's directory and the exclude
// patterns that publish::ExcludeRules turns into rules.
struct DeploySiteOptions {
  PublishOptions publishing;
  std::string dir;
  std::vector<std::string> excludes;
};

sdkerrors::Error runDeploySite(Command& command, const DeploySiteOptions& options, std::ostream& out,
                               std::ostream& err) {
  return runCompatibilityPublish(command, out, "deploy-site", options.publishing, {}, options.dir,
                                 [&](const PublishRun& run) {
                                   // Only Stderr and the excludes come from this command; the
                                   // client, logger, stdout, preflight, published, verify and
                                   // events settings all come from the run.
                                   publish::SiteService service{.Client = run.Sessions,
                                                                .Logger = &run.Logger,
                                                                .Stdout = run.Out,
                                                                .Stderr = err,
                                                                .IsTTY = cli::isTerminal(run.Out),
                                                                .Preflight = run.Preflight,
                                                                .Published = run.Published,
                                                                .Excludes = publish::ExcludeRules(options.excludes),
                                                                .Verify = run.Verify,
                                                                .Events = run.Events};
                                   return service.Run(run.Context, options.publishing.concurrency, options.dir,
                                                      run.Version, options.publishing.changelog, "");
                                 });
}

}  // namespace

std::unique_ptr<Command> newDeploySiteCommand(std::ostream& out, std::ostream& err) {
  auto command = std::make_unique<Command>("deploy-site", "Deploy a static site from a directory");
  command->Long = fmt::format(
      "Compatibility command for Static Site deployments. Prefer: pelmora project version create "
      "<project-name-or-id> --channel static-site --dir <path>.\n\n{}\n\n{}",
      siteIndexHelp, eventsHelp);
  // Held by shared_ptr, so that the flag targets bound below stay valid after this function
  // returns and Run reads the parsed values.
  auto options = std::make_shared<DeploySiteOptions>();
  PublishOptions& publishing = options->publishing;
  auto& flags = command->Flags();
  // Each add*Flag binds its flag to a field of the options; addLimitRateFlag also resets its field
  // to 0.
  addConcurrencyFlag(flags, &publishing.concurrency);
  addCredentialFlags(flags, publishing);
  addVersionFlag(flags, &publishing.version);
  flags.StringVar(&options->dir, "dir", "", "", "Path to site directory").Kind = cli::ValueKind::Directory;
  addChangelogFlag(flags, &publishing.changelog);
  addExcludeFlag(flags, &options->excludes);
  addDryRunFlag(flags, &publishing.dryRun);
  addJSONFlag(flags, &publishing.asJSON);
  addVerifyFlag(flags, &publishing.verify);
  addEventsFlag(flags, &publishing.events);
  addLimitRateFlag(flags, &publishing.limitRate);
  command->Args = cli::validateInputs({}, {"dir"}, {});
  command->Run = [options, &out, &err](Command& self, const std::vector<std::string>&) {
    return runDeploySite(self, *options, out, err);
  };
  return command;
}

}  // namespace pelmora::commands
