#include "commands/project_cmd.h"

#include <fmt/format.h>

#include "cli/output.h"
#include "cli/usage.h"
#include "commands/project_channel_cmd.h"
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

Error writeProjectTable(std::ostream& out, const std::vector<client::Project>& projects) {
  text::TableWriter table(out);
  table.Write("NAME\tID\tDESCRIPTION\n");
  for (const auto& project : projects) {
    table.Write(fmt::format("{}\t{}\t{}\n", project.Name, project.ID, project.Description));
  }
  return table.Flush();
}

void writeProjectDetails(std::ostream& out, const client::Project& project) {
  out << fmt::format("Name: {}\nID: {}\nRole: {}\nAccess: {}\nCategory: {}\nDescription: {}\nChannels:\n", project.Name,
                     project.ID, project.Role, project.AccessMode, projectCategoryText(project), project.Description);
  for (const auto& channel : project.Channels) {
    out << fmt::format("  {} (channel: {}, {}) - {}\n", channel.Name, channel.Slug,
                       channel.Enabled == 1 ? "enabled" : "disabled", channel.Description);
  }
  out << std::flush;
}

std::unique_ptr<Command> newProjectListCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("list", "List projects");
  auto asJSON = std::make_shared<bool>(false);
  command->Flags().BoolVar(asJSON.get(), "json", "", false, "Output JSON");
  command->Args = noPositionalArgs;
  command->Run = [&out, asJSON](Command& self, const std::vector<std::string>&) -> Error {
    auto user = cliUserClient(self);
    if (!user) return user.error();
    auto projects = user->Client->ListProjects(self.Context());
    if (!projects) return projects.error();
    if (*asJSON) return writeJSON(out, client::ToJSON(*projects));
    return writeProjectTable(out, *projects);
  };
  return command;
}

std::unique_ptr<Command> newProjectShowCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("show <project-name-or-id>", "Show project details and channels");
  auto asJSON = std::make_shared<bool>(false);
  command->Flags().BoolVar(asJSON.get(), "json", "", false, "Output JSON");
  command->Args = validateInputs({"<project-name-or-id>"}, {}, {});
  command->Run = [&out, asJSON](Command& self, const std::vector<std::string>& args) -> Error {
    auto user = cliUserClient(self);
    if (!user) return user.error();
    auto project = user->Client->GetProject(self.Context(), args[0]);
    if (!project) return project.error();
    if (*asJSON) return writeJSON(out, client::ToJSON(*project));
    writeProjectDetails(out, *project);
    return {};
  };
  return command;
}

struct createOptions {
  std::string name;
  std::string description;
  std::string category;
  bool asJSON = false;
};

Error runProjectCreate(Command& command, std::ostream& out, const createOptions& options) {
  if (!isProjectCategory(options.category)) {
    return newUsageError(command, "invalid --category {}", text::Quote(options.category));
  }
  auto user = cliUserClient(command);
  if (!user) return user.error();
  client::CreateProjectInput input{
      .Name = options.name, .Description = options.description, .Category = options.category};
  auto created = user->Client->CreateProject(command.Context(), input);
  if (!created) return created.error();
  auto project = user->Client->GetProject(command.Context(), created->ID);
  if (!project) return project.error();
  if (options.asJSON) return writeJSON(out, client::ToJSON(*project));
  out << fmt::format("Created project {} ({})\nChannels: package, static-site\n", project->Name, project->ID)
      << std::flush;
  return {};
}

std::unique_ptr<Command> newProjectCreateCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("create", "Create a project with Package and Static Site channels");
  auto options = std::make_shared<createOptions>();
  auto& flags = command->Flags();
  flags.StringVar(&options->name, "name", "", "", "Project name");
  flags.StringVar(&options->description, "description", "", "", "Project description");
  flags.StringVar(&options->category, "category", "", "", "Project category: game or tool");
  flags.BoolVar(&options->asJSON, "json", "", false, "Output JSON");
  command->Args = validateInputs({}, {"name", "category"}, {});
  command->Run = [&out, options](Command& self, const std::vector<std::string>&) {
    return runProjectCreate(self, out, *options);
  };
  return command;
}

struct deleteOptions {
  bool yes = false;
  bool asJSON = false;
};

Error runProjectDelete(Command& command, std::ostream& out, const deleteOptions& options, const std::string& project) {
  auto confirmed = confirmAction(command.InOrStdin(), out, options.yes,
                                 fmt::format("Delete project {} and all its versions?", project));
  if (!confirmed) return confirmed.error();
  if (!*confirmed) {
    out << "Deletion canceled.\n" << std::flush;
    return {};
  }
  auto user = cliUserClient(command);
  if (!user) return user.error();
  if (Error err = user->Client->DeleteProject(command.Context(), project)) return err;
  if (options.asJSON) return writeJSON(out, text::OrderedJSON{{"ok", true}, {"project", project}});
  out << "Deleted project " << project << "\n" << std::flush;
  return {};
}

std::unique_ptr<Command> newProjectDeleteCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("delete <project-name-or-id>", "Delete a project and all related versions");
  auto options = std::make_shared<deleteOptions>();
  command->Flags().BoolVar(&options->yes, "yes", "", false, "Skip confirmation");
  command->Flags().BoolVar(&options->asJSON, "json", "", false, "Output JSON");
  command->Args = validateInputs({"<project-name-or-id>"}, {}, {});
  command->Run = [&out, options](Command& self, const std::vector<std::string>& args) {
    return runProjectDelete(self, out, *options, args[0]);
  };
  return command;
}

}  // namespace

std::unique_ptr<Command> newProjectCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("project", "Manage Pelmora projects, channels, versions, and settings");
  command->Long =
      "Manage Pelmora projects and their release lifecycle.\n\n"
      "Each new project includes a Package channel for release files and a Static Site\n"
      "channel for built website directories. Use channel commands to inspect the\n"
      "available channels, version commands to publish and manage releases, and\n"
      "settings commands to control project metadata and access.";
  command->AddCommand(newProjectListCommand(out));
  command->AddCommand(newProjectShowCommand(out));
  command->AddCommand(newProjectCreateCommand(out));
  command->AddCommand(newProjectDeleteCommand(out));
  command->AddCommand(newProjectChannelCommand(out));
  command->AddCommand(newProjectVersionCommand(out));
  command->AddCommand(newProjectSettingsCommand(out));
  return command;
}

}  // namespace pelmora::commands
