#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "client/client.h"
#include "config/config.h"
#include "sdkerrors/error.h"

namespace pelmora::cli {

// Shows a URL to the user in their browser; fails when it cannot be started.
using BrowserOpener = std::function<sdkerrors::Error(const std::string& url)>;

// Starts the system's browser on `url` without waiting for it.
sdkerrors::Error openBrowser(const std::string& url);

// `login`: browser sign-in with PKCE through a loopback callback; stores the
// token, e-mail address and expiry in the configuration file.
std::unique_ptr<Command> newLoginCommand(std::ostream& out, BrowserOpener opener);
// `logout`: revokes the stored token on the service as far as it can, then forgets it.
std::unique_ptr<Command> newLogoutCommand(std::ostream& out);
// `whoami`: prints the e-mail address of the stored login.
std::unique_ptr<Command> newWhoamiCommand(std::ostream& out);

// The configuration and API client of a logged-in user's command.
struct userClient {
  config::Config Config;
  std::shared_ptr<client::Client> Client;
};

// Loads the configuration with the command's --base-url and builds the API
// client from the stored login; "not logged in: run pelmora login" when no
// login is stored or it has expired. Sends nothing.
sdkerrors::Result<userClient> cliUserClient(Command& command);

}  // namespace pelmora::cli
