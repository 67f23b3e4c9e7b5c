#pragma once

// The loopback login server as the tests start and dial it.

#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands/login_server.h"

namespace pelmora::commands {

inline constexpr const char* attemptState = "s";

inline std::unique_ptr<LoginCallbackServer> startServer(const std::string& state = attemptState,
                                                        LoginServerSettings settings = {}) {
  auto server = LoginCallbackServer::Start(state, std::move(settings));
  EXPECT_TRUE(server.ok()) << server.error().Message();
  return std::move(server.value());
}

// The loopback server's address, as a test client dials it.
inline std::string origin(const LoginCallbackServer& server) {
  std::smatch match;
  std::string uri = server.RedirectURI();
  EXPECT_TRUE(std::regex_match(uri, match, std::regex(R"((http://127\.0\.0\.1:\d+)/callback)"))) << uri;
  return match[1];
}

inline int portOf(const LoginCallbackServer& server) {
  std::string address = origin(server);
  return std::stoi(address.substr(address.rfind(':') + 1));
}

}  // namespace pelmora::commands
