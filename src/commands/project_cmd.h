#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cli/command.h"

namespace pelmora::commands {

// `project` with list, show, create and delete, and the channel, version and
// settings groups.
std::unique_ptr<cli::Command> newProjectCommand(std::ostream& out);

}  // namespace pelmora::commands
