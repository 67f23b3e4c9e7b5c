#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "sdkerrors/error.h"

namespace pelmora::commands {

// Shows a URL to the user in their browser; fails when it cannot be started.
using BrowserOpener = std::function<sdkerrors::Error(const std::string& url)>;

// Starts the system's browser on `url` without waiting for it.
sdkerrors::Error openBrowser(const std::string& url);

// `login`: browser sign-in with PKCE through a loopback callback; stores the
// token, e-mail address and expiry in the configuration file.
std::unique_ptr<cli::Command> newLoginCommand(std::ostream& out, BrowserOpener opener);
// `logout`: revokes the stored token on the service as far as it can, then forgets it.
std::unique_ptr<cli::Command> newLogoutCommand(std::ostream& out);
// `whoami`: prints the e-mail address of the stored login.
std::unique_ptr<cli::Command> newWhoamiCommand(std::ostream& out);

}  // namespace pelmora::commands
