/*
 * Builds the `project version` command group, whose four subcommands share one output stream that
 * must outlive them, since each run callback holds it by reference. Each subcommand keeps its flag
 * values in a shared options struct that the flags write into and the run callback reads, so the
 * values outlive the factory that bound them. List and show defer their API call into a lambda and
 * hand it to printForUser together with a JSON recorder and a text writer, so one path serves both
 * output forms. Delete goes through confirmAndDelete with a prompt, the API call, a JSON record
 * and a success message built from the same strings.
 */
#include "commands/project_version_cmd.h"

#include <fmt/format.h>

#include "cli/output.h"
#include "cli/usage.h"
#include "commands/project_channel_cmd.h"
#include "commands/project_common.h"
#include "commands/project_version_create_cmd.h"
#include "commands/session.h"
#include "text/quote.h"
#include "text/table.h"
#include "text/url.h"

namespace pelmora::commands {

using cli::Command;
using cli::validateInputs;
using cli::writeJSON;
using cli::confirmAction;

namespace {

using sdkerrors::Error;

// Long help for the group as a whole; the short summary is passed separately to NewGroup.
constexpr const char* versionHelp =
    "Manage versions published to a project channel.\n\n"
    "Creating a version uploads its artifacts: Package channels accept release files,\n"
    "while Static Site channels accept a built directory and preserve relative paths.";

// The defaults repeat the defaults given to the page and limit flags, so both agree when a flag is
// absent.
struct ListOptions {
  std::string channel;
  int page = 1;
  int limit = 20;
  bool asJSON = false;
};

// Rows go through the TableWriter and are flushed before the pagination footer is written, so the
// footer comes after the aligned table; a flush error is returned and the footer is then skipped.
// With Page 2, TotalPages 5 and Total 93 the footer reads "Page 2/5 (93 versions)".
Error writeVersionTable(std::ostream& out, const client::VersionList& list) {
  text::TableWriter table(out);
  table.Write("VERSION\tCHANNEL\tSTATUS\tCREATED\n");
  for (const auto& version : list.Versions) {
    table.Row({version.VersionNumber, version.Channel.Slug, version.Status, version.CreatedAt});
  }
  if (Error err = table.Flush()) return err;
  const auto& pages = list.Pagination;
  out << fmt::format("Page {}/{} ({} versions)\n", pages.Page, pages.TotalPages, pages.Total) << std::flush;
  return {};
}

std::unique_ptr<Command> newProjectVersionListCommand(std::ostream& out) {
  // Shared rather than local, because the flags keep pointers into it and the run lambda keeps a
  // copy of the pointer after this function returns.
  auto options = std::make_shared<ListOptions>();
  auto command = std::make_unique<Command>(
      "list <project-name-or-id>", "List project versions", validateInputs({"<project-name-or-id>"}, {}, {}),
      [&out, options](Command& self, const std::vector<std::string>& args) {
        // args[0] exists because validateInputs has already required the one positional argument;
        // an unset --channel is passed as an empty string.
        auto list = [&](const client::Client& api) {
          return api.ListProjectVersions(self.Context(), args[0], options->channel, options->page, options->limit);
        };
        return printForUser(self, out, options->asJSON, list, recordJSON, writeVersionTable);
      });
  auto& flags = command->Flags();
  flags.StringVar(&options->channel, "channel", "", "", "Filter by channel").Choices = supportedChannelSlugs();
  flags.IntVar(&options->page, "page", "", 1, "Page number");
  flags.IntVar(&options->limit, "limit", "", 20, "Versions per page (max 100)");
  addJSONFlag(flags, &options->asJSON);
  command->ArgKinds = projectArgument;
  return command;
}

// Each single-line field goes through PrintableLine and the changelog through Printable; the site
// URL has its user info removed and is printed only when present, and artifacts without a filename
// are skipped.
Error writeVersionDetails(std::ostream& out, const client::ProjectVersion& version) {
  out << fmt::format("Version: {}\nID: {}\nChannel: {}\nStatus: {}\nCreated: {}\nChangelog: {}\n",
                     text::PrintableLine(version.VersionNumber), text::PrintableLine(version.ID),
                     text::PrintableLine(version.Channel.Slug), text::PrintableLine(version.Status),
                     text::PrintableLine(version.CreatedAt), text::Printable(version.Changelog));
  if (!version.SiteURL.empty()) out << "Site URL: " << text::PrintableLine(text::WithoutUserInfo(version.SiteURL)) << "\n";
  for (const auto& artifact : version.Artifacts) {
    if (artifact.Filename.empty()) continue;
    out << fmt::format("Artifact: {} ({} bytes)\n", text::PrintableLine(artifact.Filename), artifact.FileSize);
  }
  out << std::flush;
  return {};
}

struct ShowOptions {
  std::string channel;
  bool asJSON = false;
};

// Its inputs are the project and the version as positionals, plus the --channel flag.
std::unique_ptr<Command> newProjectVersionShowCommand(std::ostream& out) {
  auto options = std::make_shared<ShowOptions>();
  auto command = std::make_unique<Command>(
      "show <project-name-or-id> <version>", "Show a project version",
      validateInputs({"<project-name-or-id>", "<version>"}, {"channel"}, {}),
      [&out, options](Command& self, const std::vector<std::string>& args) {
        auto get = [&](const client::Client& api) {
          return api.GetProjectVersion(self.Context(), args[0], options->channel, args[1]);
        };
        return printForUser(self, out, options->asJSON, get, recordJSON, writeVersionDetails);
      });
  command->Flags().StringVar(&options->channel, "channel", "", "", "Project channel").Choices = supportedChannelSlugs();
  addJSONFlag(command->Flags(), &options->asJSON);
  command->ArgKinds = projectArgument;
  return command;
}

struct DeleteOptions {
  std::string channel;
  DeleteFlags confirmation;
};

// The same project, channel and version strings feed the prompt, the API call, the JSON record and
// the final message. For version 1.2.0 of project demo on channel package, the prompt is "Delete
// version 1.2.0 from demo/package?".
Error runVersionDelete(Command& command, std::ostream& out, const DeleteOptions& options, const std::string& project,
                       const std::string& version) {
  const std::string& channel = options.channel;
  return confirmAndDelete(
      command, out, options.confirmation, fmt::format("Delete version {} from {}/{}?", version, project, channel),
      [&](const client::Client& api) { return api.DeleteProjectVersion(command.Context(), project, channel, version); },
      text::OrderedJSON{{"channel", channel}, {"ok", true}, {"project", project}, {"versionNumber", version}},
      fmt::format("Deleted version {} from {}/{}", version, project, channel));
}

std::unique_ptr<Command> newProjectVersionDeleteCommand(std::ostream& out) {
  // Unlike list and show, the argument check and the run callback are assigned as fields after
  // construction.
  auto command = std::make_unique<Command>("delete <project-name-or-id> <version>",
                                           "Delete a project version and its stored artifacts");
  auto options = std::make_shared<DeleteOptions>();
  command->Flags().StringVar(&options->channel, "channel", "", "", "Project channel").Choices = supportedChannelSlugs();
  addDeleteFlags(command->Flags(), options->confirmation);
  command->ArgKinds = projectArgument;
  command->Args = validateInputs({"<project-name-or-id>", "<version>"}, {"channel"}, {});
  command->Run = [&out, options](Command& self, const std::vector<std::string>& args) {
    return runVersionDelete(self, out, *options, args[0], args[1]);
  };
  return command;
}

}  // namespace

// Subcommands are passed in the order create, list, show, delete, and all of them write to the
// same `out`.
std::unique_ptr<Command> newProjectVersionCommand(std::ostream& out) {
  return cli::NewGroup("version", "Create, inspect, and delete project versions", versionHelp,
                       newProjectVersionCreateCommand(out), newProjectVersionListCommand(out),
                       newProjectVersionShowCommand(out), newProjectVersionDeleteCommand(out));
}

}  // namespace pelmora::commands
