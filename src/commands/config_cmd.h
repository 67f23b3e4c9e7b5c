#pragma once

#include <memory>
#include <ostream>

#include "cli/command.h"

namespace pelmora::commands {

// `config`: prints the resolved service URLs and the stored login's user and
// expiry, never a token. Runs inside a command log.
std::unique_ptr<cli::Command> newConfigCommand(std::ostream& out);

}  // namespace pelmora::commands
