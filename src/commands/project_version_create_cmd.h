#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "client/client.h"
#include "sdkerrors/error.h"

namespace pelmora::commands {

// `project version create`: publishes files to a Package channel or a
// directory to a Static Site channel, inside a command log.
std::unique_ptr<cli::Command> newProjectVersionCreateCommand(std::ostream& out);

// The error for a channel that cannot be used, naming the project's enabled
// channels; when they cannot be listed either, the listing failure is kept
// as the cause instead.
sdkerrors::Error channelSelectionError(cli::Command& command, const client::Client& api, const std::string& project,
                                       const std::string& channel, const sdkerrors::Error& cause);

}  // namespace pelmora::commands
