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
// redirect. A "/callback" with the attempt's state hands its code and state
// to Wait; one with another state gets 400 and the wait goes on, since any
// local process can reach the port. Every other path gets 404. Destruction
// closes the listener, cuts off connections still open (a client sending
// slowly must not hold up the end of login) and stops the server.
class LoginCallbackServer {
 public:
  // Listens on a port the system picks and starts serving in the background.
  static sdkerrors::Result<std::unique_ptr<LoginCallbackServer>> Start(std::string expectedState);
  ~LoginCallbackServer();
  LoginCallbackServer(const LoginCallbackServer&) = delete;
  LoginCallbackServer& operator=(const LoginCallbackServer&) = delete;

  // "http://127.0.0.1:PORT/callback".
  std::string RedirectURI() const;

  // The first callback with the expected state; "login timed out" when none
  // arrives within `limit`; the context's plain error when it ends first.
  sdkerrors::Result<LoginCallbackResult> Wait(const ctx::Context& context, ctx::Clock::duration limit);

 private:
  explicit LoginCallbackServer(std::string expectedState);
  void mountHandler();
  // Keeps only the first callback, so later ones never wait for room.
  void offer(LoginCallbackResult result);

  std::unique_ptr<httplib::Server> server_;
  std::string expectedState_;
  int port_ = 0;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable arrived_;
  std::optional<LoginCallbackResult> pending_;
  std::condition_variable answered_;
  int answering_ = 0;  // requests answered but not yet written
};

}  // namespace pelmora::commands
