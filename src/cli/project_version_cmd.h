#pragma once

#include <memory>
#include <ostream>

#include "cli/command.h"

namespace pelmora::cli {

// `project version` with create, list, show and delete.
std::unique_ptr<Command> newProjectVersionCommand(std::ostream& out);

}  // namespace pelmora::cli
