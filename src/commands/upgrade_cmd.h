#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

#include "cli/command.h"
#include "update/service.h"

namespace pelmora::commands {

// The limit on each request of an upgrade, the download included.
inline constexpr std::chrono::seconds upgradeRequestTimeout{300};

// Makes the self-update service of one upgrade run.
using UpdateServiceFactory = std::function<sdkerrors::Result<update::Service>()>;

// The service for this program: its platform, its version, its executable,
// and a transport whose certificate settings were checked.
sdkerrors::Result<update::Service> newUpdateService();

// `upgrade`: checks for, or installs, a verified release of the client from
// the public release manifest. Needs no login and writes no command log.
std::unique_ptr<cli::Command> newUpgradeCommand(std::ostream& out, UpdateServiceFactory makeService);

}  // namespace pelmora::commands
