#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace pelmora::cli {

// The help lines of `flags`, sorted by name, values aligned in one column.
std::string FlagUsages(std::vector<Flag*> flags);

// The `help` command: prints the help of the command a path names.
std::unique_ptr<Command> newHelpCommand();

}  // namespace pelmora::cli
