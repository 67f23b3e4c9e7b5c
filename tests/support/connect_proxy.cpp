#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <regex>
#include <stdexcept>

namespace pelmora::testsupport {

namespace {

// A head that reaches this size without its terminating blank line is treated as no head.
constexpr size_t maxHeadBytes = 8192;

// Loops because send may write only part of the bytes, and stops quietly on an error or a zero
// write. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads up to the blank line that ends the request head; "" when the
// client went away first or sent too much.
std::string readHead(int fd) {
  std::string head;
  char c;
  // One byte per recv, so nothing after the blank line is taken: bytes the client sends early stay
  // in the socket for the relay.
  while (head.size() < maxHeadBytes && !head.ends_with("\r\n\r\n")) {
    if (::recv(fd, &c, 1, 0) != 1) return "";
    head.push_back(c);
  }
  return head.ends_with("\r\n\r\n") ? head : "";
}

bool isLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  }
  return false;
}

// A connected socket to a loopback address of host:port; -1 when none answers.
int connectLoopback(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int connected = -1;
  for (addrinfo* candidate = found; candidate && connected < 0; candidate = candidate->ai_next) {
    if (!isLoopback(candidate->ai_addr)) continue;
    int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0) {
      connected = fd;
    } else {
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  return connected;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  // The pipe is made first, because its read end is what acceptLoop and relay poll to learn of
  // shutdown.
  if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("connect proxy: no pipe");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port lets the system pick a free one, which getsockname then reads back into
  // address.
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("connect proxy: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The accept thread starts only once `listener_` and `port_` are set.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// Closing the write end makes the read end report end of file in every poll, so the acceptor and
// the relays return. Descriptors are closed only after the joins, so no thread is left using one.
ConnectProxy::~ConnectProxy() {
  ::close(stop_[1]);
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
  ::close(stop_[0]);
}

std::string ConnectProxy::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy under the lock, since connection threads append while tests read.
std::vector<std::string> ConnectProxy::Tunnels() const {
  std::lock_guard lock(mu_);
  return tunnels_;
}

void ConnectProxy::acceptLoop() {
  for (;;) {
    pollfd watched[] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // A failed poll is retried. The stop pipe is checked before accept, so shutdown wins when both
    // are ready.
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents != 0) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Joined only when the proxy ends: a test opens a handful of tunnels.
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  // Matches "CONNECT host:port HTTP/1.0" or "HTTP/1.1" followed by anything. The host has no colon
  // or whitespace, or is a bracketed IPv6 literal, as in "CONNECT [::1]:8443 HTTP/1.1". An empty
  // head from readHead fails the match and gets 405.
  static const std::regex connectLine(R"(CONNECT ([^\s:]+|\[[^\]]+\]):(\d{1,5}) HTTP/1\.[01]\r\n[\s\S]*)");
  std::string head = readHead(client);
  std::smatch target;
  if (!std::regex_match(head, target, connectLine)) {
    sendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    ::close(client);
    return;
  }
  std::string host = target[1].str(), port = target[2].str();
  // The brackets are stripped for getaddrinfo, but the recorded tunnel keeps the host as
  // requested, for example "[::1]:8443".
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  int upstream = connectLoopback(host, port);
  if (upstream < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    ::close(client);
    return;
  }
  {
    std::lock_guard lock(mu_);
    tunnels_.push_back(target[1].str() + ":" + port);
  }
  // The 200 reply is sent only once the upstream connection is open.
  sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  relay(client, upstream);
  ::close(upstream);
  ::close(client);
}

// Copies both ways until either side closes or the proxy stops.
void ConnectProxy::relay(int client, int upstream) {
  // A 64 KiB buffer on each connection thread's stack.
  std::array<char, 1 << 16> buffer;
  for (;;) {
    pollfd watched[] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) continue;
    if (watched[2].revents != 0) return;
    // Each ready side gets one read, forwarded to the other side. A zero read (peer closed) or an
    // error ends the relay, and serve then closes both sockets.
    for (int side = 0; side < 2; ++side) {
      if (watched[side].revents == 0) continue;
      ssize_t n = ::recv(watched[side].fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      sendAll(watched[1 - side].fd, std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
  }
}

}  // namespace pelmora::testsupport
