/*
 * Holds the helpers that the project and project-settings commands share: the category list and
 * its membership test, the category text shown to users, and a builder for `show
 * <project-name-or-id>` commands. The builder plugs any JSON maker and text writer into one path
 * that fetches the project.
 */
#include "commands/project_common.h"

#include <algorithm>

#include "cli/usage.h"
#include "commands/session.h"

namespace pelmora::commands {

const std::vector<std::string>& projectCategories() {
  static const std::vector<std::string> categories = {"game", "tool"};
  return categories;
}

bool isProjectCategory(const std::string& value) {
  const auto& categories = projectCategories();
  return std::find(categories.begin(), categories.end(), value) != categories.end();
}

std::string projectCategoryText(const client::Project& project) {
  // A missing category and an empty one both read "Uncategorized".
  return project.Category && !project.Category->empty() ? *project.Category : "Uncategorized";
}

std::unique_ptr<cli::Command> newProjectShowingCommand(
    std::string shortHelp, std::ostream& out, std::function<text::OrderedJSON(const client::Project&)> json,
    std::function<sdkerrors::Error(std::ostream&, const client::Project&)> write) {
  auto asJSON = std::make_shared<bool>(false);
  // json and write are moved into the closure, which outlives this call. The --json bool is shared
  // between the flag set and the closure through the shared_ptr, so the parsed value is visible
  // when Run executes.
  auto command = std::make_unique<cli::Command>(
      "show <project-name-or-id>", std::move(shortHelp), cli::validateInputs({"<project-name-or-id>"}, {}, {}),
      [&out, asJSON, json = std::move(json), write = std::move(write)](cli::Command& self,
                                                                       const std::vector<std::string>& args) {
        auto get = [&](const client::Client& api) { return api.GetProject(self.Context(), args[0]); };
        return printForUser(self, out, *asJSON, get, json, write);
      });
  command->ArgKinds = projectArgument;
  addJSONFlag(command->Flags(), asJSON.get());
  return command;
}

}  // namespace pelmora::commands
