#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "sdkerrors/error.h"

namespace pelmora::commands {

// The largest avatar the service takes: 1 MB.
inline constexpr std::int64_t maxAvatarBytes = 1 << 20;

// Checks an avatar image before it is sent: a regular file of 1 byte to
// 1 MB whose extension (.png, .jpg, .jpeg, .webp) matches its signature.
sdkerrors::Error validateAvatarFile(const std::string& path);

// `project settings` with show and update.
std::unique_ptr<cli::Command> newProjectSettingsCommand(std::ostream& out);

}  // namespace pelmora::commands
