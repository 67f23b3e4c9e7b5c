#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "client/records.h"

namespace pelmora::cli {

// `project` with list, show, create and delete, and the channel, version and
// settings groups.
std::unique_ptr<Command> newProjectCommand(std::ostream& out);

// Whether `value` is a project category the service accepts: "game" or "tool".
bool isProjectCategory(const std::string& value);

// The project's category, or "Uncategorized" when it has none.
std::string projectCategoryText(const client::Project& project);

}  // namespace pelmora::cli
