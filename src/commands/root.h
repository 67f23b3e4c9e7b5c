#pragma once

#include <istream>
#include <memory>
#include <ostream>

#include "cli/command.h"

namespace pelmora::commands {

// The whole command tree of the program. The root prints nothing on
// failure: every error goes back to the caller of Execute.
std::unique_ptr<cli::Command> NewRootCommand(std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace pelmora::commands
