/*
 * Builds the program's command tree: a root command bound to the given input, output and error
 * streams, with the persistent --sdk-version/-V and --base-url flags and eleven subcommands added
 * in a fixed order. Running the root without a subcommand prints its help and succeeds.
 * Subcommands that need more than the output stream get it here: the browser opener for login, the
 * update-service factory for upgrade, the error stream for deploy-site and the project-slug lookup
 * for shell completion.
 */
#include "commands/root.h"

#include <ostream>

#include "cli/completion.h"
#include "cli/help.h"
#include "commands/auth_cmd.h"
#include "commands/config_cmd.h"
#include "commands/deploy_site_cmd.h"
#include "commands/project_cmd.h"
#include "commands/session.h"
#include "commands/upgrade_cmd.h"
#include "commands/upload_cmd.h"

namespace pelmora::commands {

using cli::Command;
using cli::newHelpCommand;
using cli::newCompletionCommand;
using cli::newCompleteCommand;

namespace {

struct RootOptions {
  bool sdkVersion = false;  // accepted and ignored: the entry point answers -V alone
  std::string baseURL;
};

}  // namespace

std::unique_ptr<Command> NewRootCommand(std::istream& in, std::ostream& out, std::ostream& err) {
  auto root = std::make_unique<Command>("pelmora", "Pelmora SDK CLI");
  root->SetIn(in);
  root->SetOut(out);
  root->SetErr(err);
  // Held in a shared pointer so the flag targets stay valid after this function returns; the Run
  // lambda's capture keeps it alive as long as the command.
  auto options = std::make_shared<RootOptions>();
  root->PersistentFlags().BoolVar(&options->sdkVersion, "sdk-version", "V", false, "output the version number");
  // Persistent, so every subcommand accepts --base-url as well as the root.
  root->PersistentFlags().StringVar(&options->baseURL, "base-url", "", "", "Pelmora base URL");
  root->Run = [options](Command& self, const std::vector<std::string>&) -> sdkerrors::Error {
    // Help is flushed at once, so it appears even if the caller's stream buffers.
    self.OutOrStdout() << self.Help() << std::flush;
    return {};
  };

  // Commands of the tree, in this order. Each constructor receives the
  // streams (and dependencies) it needs.

  root->AddCommand(newConfigCommand(out));
  root->AddCommand(newLoginCommand(out, openBrowser));
  root->AddCommand(newLogoutCommand(out));
  root->AddCommand(newWhoamiCommand(out));
  root->AddCommand(newUpgradeCommand(out, newUpdateService));
  root->AddCommand(newProjectCommand(out));
  root->AddCommand(newUploadCommand(out));
  root->AddCommand(newDeploySiteCommand(out, err));
  root->AddCommand(newHelpCommand());
  root->AddCommand(newCompletionCommand());
  root->AddCommand(newCompleteCommand(projectSlugsForCompletion));
  return root;
}

}  // namespace pelmora::commands
