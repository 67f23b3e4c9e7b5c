#pragma once

#include <memory>
#include <ostream>

#include "cli/command.h"

namespace pelmora::commands {

// `upload`: publishes release files to the project's package channel with a
// project token, or as the logged-in user with --project.
std::unique_ptr<cli::Command> newUploadCommand(std::ostream& out);

}  // namespace pelmora::commands
