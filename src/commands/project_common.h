#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/records.h"
#include "sdkerrors/error.h"
#include "text/json.h"

// What the project commands and the project settings commands share.
namespace pelmora::commands {

// The project categories the service accepts, and whether `value` is one.
const std::vector<std::string>& projectCategories();
bool isProjectCategory(const std::string& value);

// The project a command's positional argument names, offered by completion.
inline const std::vector<cli::ValueKind> projectArgument = {cli::ValueKind::Project};

// The project's category, or "Uncategorized" when it has none.
std::string projectCategoryText(const client::Project& project);

// `show <project-name-or-id>`: fetches the project as the logged-in user and
// prints it, as the document `json` makes of it with --json, else as `write`
// writes it.
std::unique_ptr<cli::Command> newProjectShowingCommand(
    std::string shortHelp, std::ostream& out, std::function<text::OrderedJSON(const client::Project&)> json,
    std::function<sdkerrors::Error(std::ostream&, const client::Project&)> write);

}  // namespace pelmora::commands
