#include "commands/deploy_site_cmd.h"

#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/usage.h"
#include "commands/session.h"
#include "publish/site.h"

namespace pelmora::commands {

using cli::Command;

namespace {

struct deploySiteOptions {
  publishOptions publishing;
  std::string dir;
};

sdkerrors::Error runDeploySite(Command& command, const deploySiteOptions& options, std::ostream& out,
                               std::ostream& err) {
  return runCompatibilityPublish(command, out, "deploy-site", options.publishing, {}, options.dir,
                                 [&](const publishRun& run) {
                                   publish::SiteService service{.Client = run.Sessions,
                                                                .Logger = &run.Logger,
                                                                .Stdout = out,
                                                                .Stderr = err,
                                                                .IsTTY = cli::isTerminal(out)};
                                   return service.Run(run.Context, options.publishing.concurrency, options.dir,
                                                      run.Version, options.publishing.changelog, "");
                                 });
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
  auto options = std::make_shared<deploySiteOptions>();
  publishOptions& publishing = options->publishing;
  auto& flags = command->Flags();
  flags.IntVar(&publishing.concurrency, "upload-concurrency", "", 4, "Maximum concurrent R2 transfers (1\u20138)");
  flags.StringVar(&publishing.token, "token", "", "", "Project token (or set PELMORA_TOKEN)");
  flags.StringVar(&publishing.project, "project", "", "", "Project name or ID (uses pelmora login)");
  flags.StringVar(&publishing.version, "version", "", "", "Version number (default: generated as v-xxxxxxxx)");
  flags.StringVar(&options->dir, "dir", "", "", "Path to site directory");
  flags.StringVar(&publishing.changelog, "changelog", "", "", "Changelog text");
  command->Args = cli::validateInputs({}, {"dir"}, {});
  command->Run = [options, &out, &err](Command& self, const std::vector<std::string>&) {
    return runDeploySite(self, *options, out, err);
  };
  return command;
}

}  // namespace pelmora::commands
