#include "commands/login_server.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <httplib.h>

#include "platform/connections.h"
#include "platform/crypto.h"

namespace pelmora::commands {

namespace {

constexpr std::string_view loopbackHost = "127.0.0.1";

// How long the end of login waits for answers being written.
constexpr auto answerGrace = std::chrono::seconds(2);

std::string base64URL(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  encoded.reserve((size * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned triple = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    encoded += alphabet[(triple >> 18) & 63];
    encoded += alphabet[(triple >> 12) & 63];
    encoded += alphabet[(triple >> 6) & 63];
    encoded += alphabet[triple & 63];
  }
  if (std::size_t rest = size - i; rest > 0) {
    unsigned triple = data[i] << 16;
    if (rest == 2) triple |= data[i + 1] << 8;
    encoded += alphabet[(triple >> 18) & 63];
    encoded += alphabet[(triple >> 12) & 63];
    if (rest == 2) encoded += alphabet[(triple >> 6) & 63];
  }
  return encoded;
}

std::string completionPage() { return "Pelmora login complete. You can close this window."; }

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of the state matched.
bool sameState(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

sdkerrors::Result<std::string> randomBase64URL(std::size_t byteCount) {
  std::vector<std::uint8_t> bytes(byteCount);
  if (auto err = platform::RandomBytes(bytes)) return err;
  return base64URL(bytes.data(), bytes.size());
}

std::string pkceChallenge(std::string_view verifier) {
  platform::Digest digest = platform::Sha256Of(verifier);
  return base64URL(digest.data(), digest.size());
}

LoginCallbackServer::LoginCallbackServer(std::string expectedState)
    : server_(std::make_unique<httplib::Server>()), expectedState_(std::move(expectedState)) {}

sdkerrors::Result<std::unique_ptr<LoginCallbackServer>> LoginCallbackServer::Start(std::string expectedState) {
  std::unique_ptr<LoginCallbackServer> server(new LoginCallbackServer(std::move(expectedState)));
  server->mountHandler();
  errno = 0;
  server->port_ = server->server_->bind_to_any_port(std::string(loopbackHost));
  if (server->port_ <= 0) {
    return sdkerrors::Errorf("listen on {}: {}", loopbackHost, errno ? std::strerror(errno) : "cannot bind");
  }
  httplib::Server& http = *server->server_;
  server->thread_ = std::thread([&http] { http.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so shutdown must not race its start.
  while (!http.is_running()) std::this_thread::yield();
  return server;
}

LoginCallbackServer::~LoginCallbackServer() {
  server_->stop();
  {
    // Answers already decided go out first, so the browser still sees its page.
    std::unique_lock lock(mu_);
    answered_.wait_for(lock, answerGrace, [this] { return answering_ == 0; });
  }
  platform::CutConnectionsTo(port_);
  if (thread_.joinable()) thread_.join();
}

std::string LoginCallbackServer::RedirectURI() const {
  return "http://" + std::string(loopbackHost) + ":" + std::to_string(port_) + "/callback";
}

void LoginCallbackServer::mountHandler() {
  // The logger runs once an answer is written.
  server_->set_logger([this](const httplib::Request&, const httplib::Response&) {
    {
      std::lock_guard lock(mu_);
      --answering_;
    }
    answered_.notify_all();
  });
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      ++answering_;
    }
    if (req.path != "/callback") {
      res.status = 404;
      res.set_content("404 page not found", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string state = req.get_param_value("state");
    if (!sameState(state, expectedState_)) {
      res.status = 400;
      res.set_content("invalid login callback", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    offer({req.get_param_value("code"), std::move(state)});
    res.status = 200;
    res.set_content(completionPage(), "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
}

void LoginCallbackServer::offer(LoginCallbackResult result) {
  {
    std::lock_guard lock(mu_);
    if (pending_) return;
    pending_ = std::move(result);
  }
  arrived_.notify_all();
}

sdkerrors::Result<LoginCallbackResult> LoginCallbackServer::Wait(const ctx::Context& context,
                                                                  ctx::Clock::duration limit) {
  auto deadline = ctx::Clock::now() + limit;
  // Taking the lock before notifying closes the gap between the waiter's
  // check and its sleep.
  auto wake = context.OnDone([this] {
    { std::lock_guard lock(mu_); }
    arrived_.notify_all();
  });
  std::unique_lock lock(mu_);
  arrived_.wait_until(lock, deadline, [&] { return pending_.has_value() || context.Done(); });
  if (context.Done()) return context.Err();
  if (!pending_) return sdkerrors::New("login timed out");
  return *pending_;
}

}  // namespace pelmora::commands
