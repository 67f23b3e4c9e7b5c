/*
 * Builds a small command tree for the CLI tests. It has a root with persistent flags, a config
 * leaf, and a project group that nests show, version create and settings update, plus the help,
 * completion and complete commands. Each leaf's action writes the command path, the positional
 * arguments and every visible flag's text and changed state into the one shared Recorded, so a
 * test can tell whether an action ran and what it saw. Flags bind raw pointers into one shared
 * TreeOptions. Every command that has flags also captures that TreeOptions in its Run, which keeps
 * it alive as long as those commands.
 */
#include "test_tree.h"

#include "cli/completion.h"
#include "cli/help.h"
#include "cli/usage.h"

namespace pelmora::testing {

using cli::Command;

namespace {

// Storage that the flag variables write into. One instance serves the whole tree, so the "json"
// flag on show and the one on create write the same field.
struct TreeOptions {
  bool sdkVersion = false;
  std::string baseURL;
  bool json = false;
  std::string channel;
  std::vector<std::string> files;
  std::string dir;
  int concurrency = 0;
  std::string description;
  bool removeAvatar = false;
};

// Entries are assigned per flag name and never cleared, so a second action run on the same tree
// overwrites matching keys and leaves any others in place.
cli::Action recordingAction(std::shared_ptr<Recorded> recorded, std::shared_ptr<TreeOptions> options) {
  return [recorded, options](Command& self, const std::vector<std::string>& args) -> sdkerrors::Error {
    recorded->commandPath = self.CommandPath();
    recorded->args = args;
    // Defaulted flags are recorded as well, with whatever text their value reports; changed is
    // what tells a flag set on the command line apart from one left at its default.
    for (const cli::Flag* flag : self.VisibleFlags()) {
      recorded->flagTexts[flag->Name] = flag->Value->String();
      recorded->changed[flag->Name] = flag->Changed;
    }
    // An empty Error is success, which Execute passes back to the test.
    return {};
  };
}

// Every leaf gets the recording action. Groups made directly with make_unique have no Run.
std::unique_ptr<Command> leaf(const std::string& use, const std::string& shortHelp, const TestTree& tree,
                              const std::shared_ptr<TreeOptions>& options) {
  auto command = std::make_unique<Command>(use, shortHelp);
  command->Run = recordingAction(tree.recorded, options);
  return command;
}

// The projects a logged-in user would be offered.
std::vector<std::string> testProjects(const ctx::Context&, cli::ValueKind, const std::vector<std::string>&) {
  // Ignores the context, the value kind and the arguments, and returns the same three names on
  // every call.
  return {"demo", "demo-site", "other"};
}

}  // namespace

TestTree NewTestTree(std::ostream& out, std::ostream& err) {
  // The tree and every leaf action share this Recorded, so a test reads what the last action
  // stored through tree.recorded.
  TestTree tree{std::make_unique<Command>("pelmora", "Pelmora SDK CLI"), std::make_shared<Recorded>()};
  auto options = std::make_shared<TreeOptions>();
  Command& root = *tree.root;
  root.SetOut(out);
  root.SetErr(err);
  // These are persistent flags on the root, so they are parsed for any subcommand.
  root.PersistentFlags().BoolVar(&options->sdkVersion, "sdk-version", "V", false, "output the version number");
  root.PersistentFlags().StringVar(&options->baseURL, "base-url", "", "", "Pelmora base URL");
  // With no subcommand given, the root prints its own help to the command's output stream and
  // succeeds.
  root.Run = [options](Command& self, const std::vector<std::string>&) -> sdkerrors::Error {
    self.OutOrStdout() << self.Help();
    return {};
  };

  auto config = leaf("config", "Show the resolved configuration", tree, options);
  // Any positional argument given to config is reported as unexpected, as in the usage test "a,
  // b".
  config->Args = cli::noPositionalArgs;
  root.AddCommand(std::move(config));

  auto project = std::make_unique<Command>("project", "Manage projects");
  auto show = leaf("show <project-name-or-id>", "Show project details and channels", tree, options);
  show->Flags().BoolVar(&options->json, "json", "", false, "Output JSON");
  // Takes one positional argument; extras are reported as unexpected, e.g. "project show a b 'c
  // d'" gives "unexpected arguments: b, c d".
  show->Args = cli::validateInputs({"<project-name-or-id>"}, {}, {});
  // Marks the first positional as a Project value, which ties it to the provider given to the
  // complete command below.
  show->ArgKinds = {cli::ValueKind::Project};
  project->AddCommand(std::move(show));

  auto version = std::make_unique<Command>("version", "Manage project versions");
  auto create = leaf("create <project-name-or-id>", "Create a version", tree, options);
  create->Example = "  pelmora project version create demo --channel package --file app.zip";
  create->Flags().StringVar(&options->channel, "channel", "", "", "Project channel").Choices = {"package",
                                                                                                 "static-site"};
  create->Flags().StringsVar(&options->files, "file", "f", "Package file path(s)").Kind = cli::ValueKind::File;
  create->Flags().StringVar(&options->dir, "dir", "", "", "Static Site directory").Kind = cli::ValueKind::Directory;
  create->Flags().IntVar(&options->concurrency, "upload-concurrency", "c", 4, "Maximum concurrent R2 transfers (1–8)");
  create->Flags().BoolVar(&options->json, "json", "", false, "Output JSON");
  // Requires the project, a non-blank --channel, and either --file or --dir with a non-empty
  // value. For example, --channel " " is reported as missing.
  create->Args = cli::validateInputs({"<project-name-or-id>"}, {"channel"}, {"file", "dir"});
  create->ArgKinds = {cli::ValueKind::Project};
  version->AddCommand(std::move(create));
  project->AddCommand(std::move(version));

  auto settings = std::make_unique<Command>("settings", "Manage project settings");
  auto update = leaf("update <project-name-or-id>", "Update project settings", tree, options);
  update->Flags().StringVar(&options->description, "description", "", "", "Project description (empty clears it)");
  update->Flags().BoolVar(&options->removeAvatar, "remove-avatar", "", false, "Remove the custom project avatar");
  // Checks by presence: "--description ''" is enough, but "--remove-avatar=false" counts as
  // missing, as the usage tests expect.
  update->Args = cli::validateInputsByPresence({"<project-name-or-id>"}, {}, {"description", "remove-avatar"});
  settings->AddCommand(std::move(update));
  project->AddCommand(std::move(settings));
  root.AddCommand(std::move(project));

  root.AddCommand(cli::newHelpCommand());
  root.AddCommand(cli::newCompletionCommand());
  // testProjects is the value list the complete command draws on.
  root.AddCommand(cli::newCompleteCommand(testProjects));
  return tree;
}

}  // namespace pelmora::testing
