#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ctx/context.h"
#include "sdkerrors/error.h"

namespace httplib {
class Server;
}

namespace pelmora::commands {

// What the browser's redirect back to the loopback server carried.
struct LoginCallbackResult {
  std::string code;
  std::string state;
};

// `byteCount` bytes from the system's cryptographic random source, as
// unpadded URL-safe Base64.
sdkerrors::Result<std::string> randomBase64URL(std::size_t byteCount);

// The PKCE S256 challenge of a verifier: unpadded URL-safe Base64 of its SHA-256.
std::string pkceChallenge(std::string_view verifier);

// The one-shot HTTP server on 127.0.0.1 that receives the login page's
// redirect. "/callback" hands its code and state to Wait; every other path
// gets 404. Destruction shuts the server down, waiting for requests in
// progress, and closes the listener.
class LoginCallbackServer {
 public:
  // Listens on a port the system picks and starts serving in the background.
  static sdkerrors::Result<std::unique_ptr<LoginCallbackServer>> Start();
  ~LoginCallbackServer();
  LoginCallbackServer(const LoginCallbackServer&) = delete;
  LoginCallbackServer& operator=(const LoginCallbackServer&) = delete;

  // "http://127.0.0.1:PORT/callback".
  std::string RedirectURI() const;

  // The first callback; "login timed out" when none arrives within `limit`;
  // the context's cause (so an interrupt names its signal) when it ends first.
  sdkerrors::Result<LoginCallbackResult> Wait(const ctx::Context& context, ctx::Clock::duration limit);

 private:
  LoginCallbackServer();
  void mountHandler();
  // Keeps only the first callback, so later ones never wait for room.
  void offer(LoginCallbackResult result);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable arrived_;
  std::optional<LoginCallbackResult> pending_;
};

}  // namespace pelmora::commands
