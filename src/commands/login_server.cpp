#include "commands/login_server.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <httplib.h>

#include "platform/crypto.h"

namespace pelmora::commands {

namespace {

constexpr std::string_view loopbackHost = "127.0.0.1";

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

namespace {

// Runs the task of each accepted connection on the accepting thread: the
// task only hands the connection to the gate.
class AcceptedInPlace final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override {}
};

// A request whose line and headers the gate read ahead, as the library
// reads it; the answer goes to the connection. Nothing more can be read,
// so answering never waits for the client.
class HeadStream final : public httplib::Stream {
 public:
  HeadStream(platform::SocketHandle socket, std::string_view head, int port)
      : socket_(socket), unread_(head), port_(port) {}

  bool is_readable() const override { return !unread_.empty(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* into, size_t size) override {
    size_t taken = std::min(size, unread_.size());
    std::memcpy(into, unread_.data(), taken);
    unread_.remove_prefix(taken);
    return static_cast<ssize_t>(taken);
  }
  ssize_t write(const char* bytes, size_t size) override {
    return platform::SendAll(socket_, std::string_view(bytes, size)) ? static_cast<ssize_t>(size) : -1;
  }
  // Only the loopback interface is listened on; the handler reads no address.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = loopbackHost;
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = loopbackHost;
    port = port_;
  }
  socket_t socket() const override { return static_cast<socket_t>(socket_); }

 private:
  platform::SocketHandle socket_;
  std::string_view unread_;
  int port_;
};

}  // namespace

// The library's server with its accept loop, but none of its connection
// handling: accepted connections go to the gate, and whole requests come
// back from it to be answered.
class LoginCallbackServer::HTTPServer final : public httplib::Server {
 public:
  explicit HTTPServer(RequestGate& gate) : gate_(gate) {
    new_task_queue = [] { return new AcceptedInPlace; };
  }
  // The accept loop closes the listener when it ends; one that never ran
  // leaves it open.
  ~HTTPServer() override {
    socket_t listener = svr_sock_;
    if (!served_ && listener != INVALID_SOCKET) {
      platform::CloseConnection(static_cast<platform::SocketHandle>(listener));
    }
  }

  // Binds the loopback port; its number, or 0.
  int Bind() { return bind_to_any_port(std::string(loopbackHost)); }
  // The accept loop, until stop().
  void Serve() {
    served_ = true;
    listen_after_bind();
  }

  void Answer(platform::SocketHandle socket, std::string_view head, int port) {
    HeadStream stream(socket, head, port);
    bool closed = false;
    process_request(stream, true, closed, nullptr);
  }

 private:
  bool process_and_close_socket(socket_t socket) override {
    gate_.Admit(static_cast<platform::SocketHandle>(socket));
    return true;
  }

  RequestGate& gate_;
  std::atomic<bool> served_ = false;
};

LoginCallbackServer::LoginCallbackServer(std::string expectedState) : expectedState_(std::move(expectedState)) {}

sdkerrors::Result<std::unique_ptr<LoginCallbackServer>> LoginCallbackServer::Start(std::string expectedState,
                                                                                    LoginServerSettings settings) {
  std::unique_ptr<LoginCallbackServer> server(new LoginCallbackServer(std::move(expectedState)));
  auto gate = RequestGate::New(settings.limits, [self = server.get()](platform::SocketHandle socket,
                                                                      std::string_view head) {
    self->server_->Answer(socket, head, self->port_);
  });
  if (!gate) return gate.error();
  server->gate_ = std::move(*gate);
  server->server_ = std::make_unique<HTTPServer>(*server->gate_);
  server->mountHandler();
  errno = 0;
  server->port_ = server->server_->Bind();
  if (server->port_ <= 0) {
    return sdkerrors::Errorf("listen on {}: {}", loopbackHost, errno ? std::strerror(errno) : "cannot bind");
  }
  constexpr std::string_view thread = "a login server thread";
  if (auto err = server->gate_->Start(settings.startThread, thread)) return err;
  HTTPServer& http = *server->server_;
  auto accepting = platform::StartThread(settings.startThread, thread, [&http] { http.Serve(); });
  if (!accepting) return accepting.error();
  server->acceptThread_ = std::move(*accepting);
  // stop() is a no-op until the accept loop runs, so shutdown must not race its start.
  while (!http.is_running()) std::this_thread::yield();
  return server;
}

LoginCallbackServer::~LoginCallbackServer() {
  if (server_) server_->stop();
  if (acceptThread_.joinable()) acceptThread_.join();
  // The answer being written goes out first, so the browser still sees its page.
  if (gate_) gate_->Stop();
}

std::string LoginCallbackServer::RedirectURI() const {
  return "http://" + std::string(loopbackHost) + ":" + std::to_string(port_) + "/callback";
}

void LoginCallbackServer::mountHandler() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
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
