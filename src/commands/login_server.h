#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/request_gate.h"
#include "ctx/context.h"
#include "platform/threads.h"
#include "sdkerrors/error.h"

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

// How the loopback server takes its connections.
struct LoginServerSettings {
  RequestLimits limits = {};
  platform::ThreadStarter startThread = platform::SystemThread;
};

// The one-shot HTTP server on 127.0.0.1 that receives the login page's
// redirect. A "/callback" with the attempt's state hands its code and state
// to Wait; one with another state gets 400 and the wait goes on, since any
// local process can reach the port. Every other path gets 404. Each
// connection carries one request, which must arrive within the limits;
// requests are answered only once whole, so a slow or endless sender holds
// up neither the callback nor the end of login. Destruction closes the
// listener, lets an answer being written finish and closes every other
// connection.
class LoginCallbackServer {
 public:
  // Listens on a port the system picks and starts serving in the background.
  static sdkerrors::Result<std::unique_ptr<LoginCallbackServer>> Start(std::string expectedState,
                                                                        LoginServerSettings settings = {});
  ~LoginCallbackServer();
  LoginCallbackServer(const LoginCallbackServer&) = delete;
  LoginCallbackServer& operator=(const LoginCallbackServer&) = delete;

  // "http://127.0.0.1:PORT/callback".
  std::string RedirectURI() const;

  // The first callback with the expected state; "login timed out" when none
  // arrives within `limit`; the context's plain error when it ends first.
  sdkerrors::Result<LoginCallbackResult> Wait(const ctx::Context& context, ctx::Clock::duration limit);

 private:
  class HTTPServer;

  explicit LoginCallbackServer(std::string expectedState);
  void mountHandler();
  // Keeps only the first callback, so later ones never wait for room.
  void offer(LoginCallbackResult result);

  std::string expectedState_;
  std::unique_ptr<RequestGate> gate_;
  std::unique_ptr<HTTPServer> server_;
  int port_ = 0;
  std::thread acceptThread_;

  std::mutex mu_;
  std::condition_variable arrived_;
  std::optional<LoginCallbackResult> pending_;
};

}  // namespace pelmora::commands
