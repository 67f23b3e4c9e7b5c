/*
 * Builds the `project` command group from list, show, create and delete, defined here, plus the
 * channel, version and settings groups. Each leaf keeps its flag values in a shared_ptr that its
 * Run closure captures, so the values the parser writes are the ones Run later reads. List and
 * show hand a fetch callback, a JSON maker and a text writer to printForUser. Create calls the
 * client directly, and delete goes through confirmAndDelete. In text output, names and other
 * fields pass through text::PrintableLine, and descriptions pass through text::Printable, before
 * they are written.
 */
#include "commands/project_cmd.h"

#include <fmt/format.h>

#include "cli/output.h"
#include "cli/usage.h"
#include "commands/project_channel_cmd.h"
#include "commands/project_common.h"
#include "commands/project_settings_cmd.h"
#include "commands/project_version_cmd.h"
#include "commands/session.h"
#include "text/quote.h"
#include "text/table.h"

namespace pelmora::commands {

using cli::Command;
using cli::newUsageError;
using cli::validateInputs;
using cli::noPositionalArgs;
using cli::writeJSON;
using cli::confirmAction;

namespace {

using sdkerrors::Error;

// This is the group's long help, passed to cli::NewGroup next to the short one-line summary.
constexpr const char* projectHelp =
    "Manage Pelmora projects and their release lifecycle.\n\n"
    "Each new project includes a Package channel for release files and a Static Site\n"
    "channel for built website directories. Use channel commands to inspect the\n"
    "available channels, version commands to publish and manage releases, and\n"
    "settings commands to control project metadata and access.";

// Columns are name, ID and description, in the order ListProjects returned the projects. The error
// from Flush is the result.
Error writeProjectTable(std::ostream& out, const std::vector<client::Project>& projects) {
  text::TableWriter table(out);
  table.Write("NAME\tID\tDESCRIPTION\n");
  for (const auto& project : projects) {
    table.Row({project.Name, project.ID, project.Description});
  }
  return table.Flush();
}

// The description is the only field passed through Printable instead of PrintableLine. Channels
// print one per line, indented by two spaces. An Enabled value of exactly 1 reads "enabled", and
// any other value reads "disabled".
Error writeProjectDetails(std::ostream& out, const client::Project& project) {
  out << fmt::format("Name: {}\nID: {}\nRole: {}\nAccess: {}\nCategory: {}\nDescription: {}\nChannels:\n",
                     text::PrintableLine(project.Name), text::PrintableLine(project.ID), text::PrintableLine(project.Role),
                     text::PrintableLine(project.AccessMode), text::PrintableLine(projectCategoryText(project)),
                     text::Printable(project.Description));
  for (const auto& channel : project.Channels) {
    out << fmt::format("  {} (channel: {}, {}) - {}\n", text::PrintableLine(channel.Name),
                       text::PrintableLine(channel.Slug), channel.Enabled == 1 ? "enabled" : "disabled",
                       text::PrintableLine(channel.Description));
  }
  out << std::flush;
  return {};
}

std::unique_ptr<Command> newProjectListCommand(std::ostream& out) {
  auto asJSON = std::make_shared<bool>(false);
  auto command = std::make_unique<Command>(
      "list", "List projects", noPositionalArgs, [&out, asJSON](Command& self, const std::vector<std::string>&) {
        // printForUser provides the client this callback receives. The request carries the
        // command's context, and recordJSON or writeProjectTable shapes the result depending on
        // --json.
        auto list = [&](const client::Client& api) { return api.ListProjects(self.Context()); };
        return printForUser(self, out, *asJSON, list, recordJSON, writeProjectTable);
      });
  addJSONFlag(command->Flags(), asJSON.get());
  return command;
}

struct CreateOptions {
  client::CreateProjectInput project;
  bool asJSON = false;
};

// The category is checked before cliUserClient, so a bad value becomes a usage error without
// logging in or calling the service. After creation, the project is fetched again by the returned
// ID, and that fetched record is what gets printed. The plain-text line names the two channels as
// fixed text rather than reading them from the record.
Error runProjectCreate(Command& command, std::ostream& out, const CreateOptions& options) {
  if (!isProjectCategory(options.project.Category)) {
    return newUsageError(command, "invalid --category {}", text::Quote(options.project.Category));
  }
  auto user = cliUserClient(command);
  if (!user) return user.error();
  auto created = user->Client->CreateProject(command.Context(), options.project);
  if (!created) return created.error();
  auto project = user->Client->GetProject(command.Context(), created->ID);
  if (!project) return project.error();
  if (options.asJSON) return writeJSON(out, client::ToJSON(*project));
  out << fmt::format("Created project {} ({})\nChannels: package, static-site\n", text::PrintableLine(project->Name),
                     text::PrintableLine(project->ID))
      << std::flush;
  return {};
}

std::unique_ptr<Command> newProjectCreateCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("create", "Create a project with Package and Static Site channels");
  auto options = std::make_shared<CreateOptions>();
  auto& flags = command->Flags();
  flags.StringVar(&options->project.Name, "name", "", "", "Project name");
  flags.StringVar(&options->project.Description, "description", "", "", "Project description");
  flags.StringVar(&options->project.Category, "category", "", "", "Project category: game or tool").Choices =
      projectCategories();
  addJSONFlag(flags, &options->asJSON);
  command->Args = validateInputs({}, {"name", "category"}, {});
  command->Run = [&out, options](Command& self, const std::vector<std::string>&) {
    return runProjectCreate(self, out, *options);
  };
  return command;
}

// The confirmation question, the JSON reply and the success line all use the argument exactly as
// typed, which may be a name or an ID.
Error runProjectDelete(Command& command, std::ostream& out, const DeleteFlags& options, const std::string& project) {
  return confirmAndDelete(
      command, out, options, fmt::format("Delete project {} and all its versions?", project),
      [&](const client::Client& api) { return api.DeleteProject(command.Context(), project); },
      text::OrderedJSON{{"ok", true}, {"project", project}}, "Deleted project " + project);
}

std::unique_ptr<Command> newProjectDeleteCommand(std::ostream& out) {
  auto options = std::make_shared<DeleteFlags>();
  auto command = std::make_unique<Command>(
      "delete <project-name-or-id>", "Delete a project and all related versions",
      validateInputs({"<project-name-or-id>"}, {}, {}),
      [&out, options](Command& self, const std::vector<std::string>& args) {
        return runProjectDelete(self, out, *options, args[0]);
      });
  addDeleteFlags(command->Flags(), *options);
  // Marks the positional argument as a project, so completion offers project values for it.
  command->ArgKinds = projectArgument;
  return command;
}

}  // namespace

// Subcommands are passed in this order. Show comes from the shared builder, paired with recordJSON
// for --json and writeProjectDetails for text.
std::unique_ptr<Command> newProjectCommand(std::ostream& out) {
  return cli::NewGroup(
      "project", "Manage Pelmora projects, channels, versions, and settings", projectHelp, newProjectListCommand(out),
      newProjectShowingCommand("Show project details and channels", out, recordJSON, writeProjectDetails),
      newProjectCreateCommand(out), newProjectDeleteCommand(out), newProjectChannelCommand(out),
      newProjectVersionCommand(out), newProjectSettingsCommand(out));
}

}  // namespace pelmora::commands
