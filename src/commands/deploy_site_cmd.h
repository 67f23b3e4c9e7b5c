#pragma once

#include <memory>
#include <ostream>

#include "cli/command.h"

namespace pelmora::commands {

// `deploy-site`: publishes a built site directory to the project's static
// site channel with a project token, or as the logged-in user with --project.
std::unique_ptr<cli::Command> newDeploySiteCommand(std::ostream& out, std::ostream& err);

}  // namespace pelmora::commands
