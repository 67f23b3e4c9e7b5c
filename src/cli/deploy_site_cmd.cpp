/*
 * Builds the deploy-site command, which uploads a static site from a directory. Flags write into
 * one shared options struct. The action first checks concurrency, then loads config, then resolves
 * publish credentials, then the version label, returning the first error it meets. It then hands a
 * work closure to app::RunLoggedCommand, which supplies the context and logger. The closure builds
 * the API and publishing clients and runs a SiteService over the directory.
 */
#include "cli/deploy_site_cmd.h"

#include <chrono>
#include <string>
#include <vector>

#include "app/run.h"
#include "cli/output.h"
#include "cli/session_adapters.h"
#include "cli/usage.h"
#include "client/client.h"
#include "config/config.h"
#include "publish/site.h"
#include "publish/version_label.h"

namespace pelmora::cli {

namespace {

// The default concurrency of 4 matches the default registered for --upload-concurrency.
struct deploySiteOptions {
  int concurrency = 4;
  std::string token;
  std::string project;
  std::string version;
  std::string dir;
  std::string changelog;
};

sdkerrors::Error runDeploySite(Command& command, const deploySiteOptions& options, std::ostream& out,
                               std::ostream& err) {
  // The range is checked before any config is loaded, so a bad value fails fast as a usage error
  // tied to this command.
  if (options.concurrency < 1 || options.concurrency > 8) {
    return newUsageError(command, "--upload-concurrency must be between 1 and 8");
  }
  auto config = config::LoadWithBaseURL(options.token, inheritedBaseURL(command));
  if (!config) return config.error();
  // The project flag and the current time go into credential resolution; its error is returned as
  // it is.
  auto credentials = resolvePublishCredentials(*config, options.project, std::chrono::system_clock::now());
  if (!credentials) return credentials.error();
  // The label comes from the --version text, and an invalid one stops the run before any upload.
  auto label = publish::EffectiveVersionLabel(options.version);
  if (!label) return label.error();

  // Captures config, credentials and label by reference, and builds its clients only when run,
  // with the context and logger it is given.
  auto work = [&](ctx::Context context, logging::Logger& logger) -> sdkerrors::Error {
    auto api = client::New(config->APIBaseURL, credentials->token);
    auto sessions = newPublishingClient(*api, *credentials);
    publish::SiteService service{.Client = *sessions,
                          .Logger = &logger,
                          .Stdout = out,
                          .Stderr = err,
                          .IsTTY = isTerminal(out)};
    // The empty last argument is passed as is to SiteService::Run along with the directory, label
    // and changelog.
    return service.Run(context, options.concurrency, options.dir, *label, options.changelog, "");
  };
  // The same config, label and directory are passed to the run options, and no file list is
  // passed.
  return app::RunLoggedCommand(command.Context(), out, "deploy-site", work,
                               app::RunOptions{.Config = *config,
                                               .BaseURL = config->BaseURL,
                                               .Version = *label,
                                               .Files = {},
                                               .Dir = options.dir});
}

}  // namespace

std::unique_ptr<Command> newDeploySiteCommand(std::ostream& out, std::ostream& err) {
  auto command = std::make_unique<Command>("deploy-site", "Deploy a static site from a directory");
  command->Long =
      "Compatibility command for Static Site deployments. Prefer: pelmora project version create "
      "<project-name-or-id> --channel static-site --dir <path>.\n\n"
      "Static Site deployments require a root index.html for the site root URL. If the\n"
      "file does not exist, the CLI warns that the site root will return 404 and continues\n"
      "the deployment.";
  // Shared ownership lets the flag variables outlive this function; the Run lambda holds a copy of
  // the pointer.
  auto options = std::make_shared<deploySiteOptions>();
  auto& flags = command->Flags();
  flags.IntVar(&options->concurrency, "upload-concurrency", "", 4, "Maximum concurrent R2 transfers (1\u20138)");
  flags.StringVar(&options->token, "token", "", "", "Project token (or set PELMORA_TOKEN)");
  flags.StringVar(&options->project, "project", "", "", "Project name or ID (uses pelmora login)");
  flags.StringVar(&options->version, "version", "", "", "Version number (default: generated as v-xxxxxxxx)");
  flags.StringVar(&options->dir, "dir", "", "", "Path to site directory");
  flags.StringVar(&options->changelog, "changelog", "", "", "Changelog text");
  command->Args = validateInputs({}, {"dir"}, {});
  // The streams are captured by reference, so they must outlive the command.
  command->Run = [options, &out, &err](Command& self, const std::vector<std::string>&) {
    return runDeploySite(self, *options, out, err);
  };
  return command;
}

}  // namespace pelmora::cli
