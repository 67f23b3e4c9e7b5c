#include "commands/project_version_cmd.h"

#include <fmt/format.h>

#include "cli/output.h"
#include "cli/usage.h"
#include "commands/project_version_create_cmd.h"
#include "commands/session.h"
#include "text/table.h"

namespace pelmora::commands {

using cli::Command;
using cli::validateInputs;
using cli::writeJSON;
using cli::confirmAction;

namespace {

using sdkerrors::Error;

struct listOptions {
  std::string channel;
  int page = 1;
  int limit = 20;
  bool asJSON = false;
};

Error writeVersionTable(std::ostream& out, const client::VersionList& list) {
  text::TableWriter table(out);
  table.Write("VERSION\tCHANNEL\tSTATUS\tCREATED\n");
  for (const auto& version : list.Versions) {
    table.Write(
        fmt::format("{}\t{}\t{}\t{}\n", version.VersionNumber, version.Channel.Slug, version.Status, version.CreatedAt));
  }
  if (Error err = table.Flush()) return err;
  const auto& pages = list.Pagination;
  out << fmt::format("Page {}/{} ({} versions)\n", pages.Page, pages.TotalPages, pages.Total) << std::flush;
  return {};
}

std::unique_ptr<Command> newProjectVersionListCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("list <project-name-or-id>", "List project versions");
  auto options = std::make_shared<listOptions>();
  auto& flags = command->Flags();
  flags.StringVar(&options->channel, "channel", "", "", "Filter by channel");
  flags.IntVar(&options->page, "page", "", 1, "Page number");
  flags.IntVar(&options->limit, "limit", "", 20, "Versions per page (max 100)");
  flags.BoolVar(&options->asJSON, "json", "", false, "Output JSON");
  command->Args = validateInputs({"<project-name-or-id>"}, {}, {});
  command->Run = [&out, options](Command& self, const std::vector<std::string>& args) -> Error {
    auto user = cliUserClient(self);
    if (!user) return user.error();
    auto list =
        user->Client->ListProjectVersions(self.Context(), args[0], options->channel, options->page, options->limit);
    if (!list) return list.error();
    if (options->asJSON) return writeJSON(out, client::ToJSON(*list));
    return writeVersionTable(out, *list);
  };
  return command;
}

void writeVersionDetails(std::ostream& out, const client::ProjectVersion& version) {
  out << fmt::format("Version: {}\nID: {}\nChannel: {}\nStatus: {}\nCreated: {}\nChangelog: {}\n",
                     version.VersionNumber, version.ID, version.Channel.Slug, version.Status, version.CreatedAt,
                     version.Changelog);
  if (!version.SiteURL.empty()) out << "Site URL: " << version.SiteURL << "\n";
  for (const auto& artifact : version.Artifacts) {
    if (artifact.Filename.empty()) continue;
    out << fmt::format("Artifact: {} ({} bytes)\n", artifact.Filename, artifact.FileSize);
  }
  out << std::flush;
}

struct showOptions {
  std::string channel;
  bool asJSON = false;
};

std::unique_ptr<Command> newProjectVersionShowCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("show <project-name-or-id> <version>", "Show a project version");
  auto options = std::make_shared<showOptions>();
  command->Flags().StringVar(&options->channel, "channel", "", "", "Project channel");
  command->Flags().BoolVar(&options->asJSON, "json", "", false, "Output JSON");
  command->Args = validateInputs({"<project-name-or-id>", "<version>"}, {"channel"}, {});
  command->Run = [&out, options](Command& self, const std::vector<std::string>& args) -> Error {
    auto user = cliUserClient(self);
    if (!user) return user.error();
    auto version = user->Client->GetProjectVersion(self.Context(), args[0], options->channel, args[1]);
    if (!version) return version.error();
    if (options->asJSON) return writeJSON(out, client::ToJSON(*version));
    writeVersionDetails(out, *version);
    return {};
  };
  return command;
}

struct deleteOptions {
  std::string channel;
  bool yes = false;
  bool asJSON = false;
};

Error runVersionDelete(Command& command, std::ostream& out, const deleteOptions& options, const std::string& project,
                       const std::string& version) {
  auto confirmed = confirmAction(command.InOrStdin(), out, options.yes,
                                 fmt::format("Delete version {} from {}/{}?", version, project, options.channel));
  if (!confirmed) return confirmed.error();
  if (!*confirmed) {
    out << "Deletion canceled.\n" << std::flush;
    return {};
  }
  auto user = cliUserClient(command);
  if (!user) return user.error();
  if (Error err = user->Client->DeleteProjectVersion(command.Context(), project, options.channel, version)) return err;
  if (options.asJSON) {
    nlohmann::json deleted{{"channel", options.channel}, {"ok", true}, {"project", project}, {"versionNumber", version}};
    return writeJSON(out, deleted);
  }
  out << fmt::format("Deleted version {} from {}/{}\n", version, project, options.channel) << std::flush;
  return {};
}

std::unique_ptr<Command> newProjectVersionDeleteCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("delete <project-name-or-id> <version>",
                                           "Delete a project version and its stored artifacts");
  auto options = std::make_shared<deleteOptions>();
  command->Flags().StringVar(&options->channel, "channel", "", "", "Project channel");
  command->Flags().BoolVar(&options->yes, "yes", "", false, "Skip confirmation");
  command->Flags().BoolVar(&options->asJSON, "json", "", false, "Output JSON");
  command->Args = validateInputs({"<project-name-or-id>", "<version>"}, {"channel"}, {});
  command->Run = [&out, options](Command& self, const std::vector<std::string>& args) {
    return runVersionDelete(self, out, *options, args[0], args[1]);
  };
  return command;
}

}  // namespace

std::unique_ptr<Command> newProjectVersionCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("version", "Create, inspect, and delete project versions");
  command->Long =
      "Manage versions published to a project channel.\n\n"
      "Creating a version uploads its artifacts: Package channels accept release files,\n"
      "while Static Site channels accept a built directory and preserve relative paths.";
  command->AddCommand(newProjectVersionCreateCommand(out));
  command->AddCommand(newProjectVersionListCommand(out));
  command->AddCommand(newProjectVersionShowCommand(out));
  command->AddCommand(newProjectVersionDeleteCommand(out));
  return command;
}

}  // namespace pelmora::commands
