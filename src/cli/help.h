#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace pelmora::cli {

// The lines of the help's "Usage:" section, without their indent.
std::vector<std::string> UsageLines(const Command& command);

// The children the help lists: not hidden, sorted by name.
std::vector<Command*> ListedCommands(const Command& command);

// "-c, --upload-concurrency int": the flag as its help line names it.
std::string FlagSignature(const Flag& flag);
// The flag's help text with its default when that is not the zero value.
std::string FlagDescription(const Flag& flag);

// The help lines of `flags`, sorted by name, values aligned in one column.
std::string FlagUsages(std::vector<Flag*> flags);

// The `help` command: prints the help of the command a path names.
std::unique_ptr<Command> newHelpCommand();

}  // namespace pelmora::cli
