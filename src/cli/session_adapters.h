#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "config/config.h"
#include "publish/session_client.h"

namespace pelmora::cli {

// Who a compatibility publishing command acts as: the project token, or a
// logged-in user on the project named with --project.
struct publishCredentials {
  std::string token;
  std::string project;  // empty when the project token is used
};

// The project token wins and --project is then ignored; without it a valid
// stored login and --project are required.
sdkerrors::Result<publishCredentials> resolvePublishCredentials(const config::Config& config,
                                                                const std::string& project,
                                                                std::chrono::system_clock::time_point now);

// The workflows' client for the credentials, over `api` (which must carry
// `credentials.token`).
std::unique_ptr<publish::APISessionClient> newPublishingClient(const client::Client& api,
                                                              const publishCredentials& credentials);

}  // namespace pelmora::cli
