#pragma once

#include <memory>
#include <ostream>

#include "cli/command.h"

namespace pelmora::commands {

// `project version` with create, list, show and delete.
std::unique_ptr<cli::Command> newProjectVersionCommand(std::ostream& out);

}  // namespace pelmora::commands
