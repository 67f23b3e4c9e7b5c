/*
 * Implements the watch with Winsock: each watch starts Winsock itself, and its State undoes that,
 * closing the wake-up socket first. Wait polls the wake socket as entry 0 and socket i as entry i
 * + 1, drains any wake-up datagrams, and returns which sockets had events. Wake sends one byte to
 * the wake socket.
 */
#include "platform/connections.h"

#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "platform/errors.h"

namespace pelmora::platform {

namespace {

SOCKET socketOf(SocketHandle socket) { return static_cast<SOCKET>(socket); }

sdkerrors::Error lastSocketError(std::string_view operation, const std::string& what) {
  return SystemError(operation, what, WSAGetLastError());
}

}  // namespace

// WSAPoll watches sockets only, so the wake-up is a datagram that a UDP
// socket on the loopback interface sends to itself.
struct ConnectionWatch::State {
  // Set only after WSAStartup succeeds, so the destructor calls WSACleanup once for each
  // successful start.
  bool started = false;
  SOCKET wake = INVALID_SOCKET;

  ~State() {
    if (wake != INVALID_SOCKET) closesocket(wake);
    if (started) WSACleanup();
  }
};

ConnectionWatch::ConnectionWatch() : state_(std::make_unique<State>()) {}

ConnectionWatch::~ConnectionWatch() = default;

sdkerrors::Result<std::unique_ptr<ConnectionWatch>> ConnectionWatch::New() {
  // The watch exists before any setup step, so an early return destroys it, and its State undoes
  // whatever had succeeded.
  std::unique_ptr<ConnectionWatch> watch(new ConnectionWatch());
  State& state = *watch->state_;
  WSADATA data{};
  if (int failed = WSAStartup(MAKEWORD(2, 2), &data); failed != 0) return SystemError("start", "Winsock", failed);
  state.started = true;
  state.wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (state.wake == INVALID_SOCKET) return lastSocketError("create", "a wake-up socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Non-blocking, so the drain loop in Wait ends with an error once no datagram is left, instead
  // of blocking.
  u_long nonBlocking = 1;
  // Port zero lets the system pick one; getsockname reads it back, so connect aims the socket at
  // its own address.
  if (::bind(state.wake, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(state.wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(state.wake, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::ioctlsocket(state.wake, FIONBIO, &nonBlocking) != 0) {
    return lastSocketError("set up", "a wake-up socket");
  }
  return watch;
}

sdkerrors::Result<std::vector<bool>> ConnectionWatch::Wait(const std::vector<SocketHandle>& sockets,
                                                           std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> watched{{state_->wake, POLLRDNORM, 0}};
  for (SocketHandle socket : sockets) watched.push_back({socketOf(socket), POLLRDNORM, 0});
  // A negative timeout becomes 0, which WSAPoll reads as no wait, and larger ones are capped to an
  // int.
  int waitMillis = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
  int ready = WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), waitMillis);
  if (ready == SOCKET_ERROR) return lastSocketError("poll", "connections");
  if (ready > 0 && watched[0].revents != 0) {
    char scratch[64];
    while (::recv(state_->wake, scratch, sizeof scratch, 0) > 0) {
    }
  }
  std::vector<bool> readable(sockets.size(), false);
  for (size_t i = 0; ready > 0 && i < sockets.size(); ++i) readable[i] = watched[i + 1].revents != 0;
  return readable;
}

void ConnectionWatch::Wake() {
  char byte = 1;
  ::send(state_->wake, &byte, 1, 0);
}

std::ptrdiff_t ReceiveSome(SocketHandle socket, char* buffer, std::size_t size) {
  // recv takes an int length, so the request is capped at INT_MAX, and SOCKET_ERROR becomes -1 to
  // match ReceiveSome's error value.
  int got = ::recv(socketOf(socket), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

bool SendAll(SocketHandle socket, std::string_view bytes) {
  while (!bytes.empty()) {
    int sent = ::send(socketOf(socket), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)), 0);
    // A count of 0 ends the loop as a failure so it cannot spin.
    if (sent == SOCKET_ERROR || sent == 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void CloseConnection(SocketHandle socket) {
  ::shutdown(socketOf(socket), SD_BOTH);
  ::closesocket(socketOf(socket));
}

}  // namespace pelmora::platform
