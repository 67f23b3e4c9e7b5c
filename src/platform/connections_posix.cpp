/*
 * Implements the watch with a pipe whose read end is polled alongside the sockets. Wake writes one
 * byte to it, and Wait drains it so that old wake-ups do not end the next wait. Entry 0 of the
 * poll list is the pipe, and socket i is entry i + 1.
 */
#include "platform/connections.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/errors.h"
#include "platform/pipes_posix.h"

namespace pelmora::platform {

namespace {

int descriptorOf(SocketHandle socket) { return static_cast<int>(socket); }

}  // namespace

struct ConnectionWatch::State {
  OwnedFD wakeRead;
  OwnedFD wakeWrite;
};

ConnectionWatch::ConnectionWatch() : state_(std::make_unique<State>()) {}

ConnectionWatch::~ConnectionWatch() = default;

sdkerrors::Result<std::unique_ptr<ConnectionWatch>> ConnectionWatch::New() {
  int ends[2];
  if (!MakePipe(ends)) return SystemError("create", "a wake-up pipe", errno);
  std::unique_ptr<ConnectionWatch> watch(new ConnectionWatch());
  watch->state_->wakeRead.reset(ends[0]);
  watch->state_->wakeWrite.reset(ends[1]);
  return watch;
}

sdkerrors::Result<std::vector<bool>> ConnectionWatch::Wait(const std::vector<SocketHandle>& sockets,
                                                           std::chrono::milliseconds timeout) {
  std::vector<pollfd> watched{{state_->wakeRead.get(), POLLIN, 0}};
  for (SocketHandle socket : sockets) watched.push_back({descriptorOf(socket), POLLIN, 0});
  // A negative timeout becomes 0, since poll would read it as waiting forever; longer ones are
  // capped to what an int holds.
  int waitMillis = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
  int ready = ::poll(watched.data(), watched.size(), waitMillis);
  // An interrupted poll is not an error: ready stays negative, so the result is all false, as on a
  // timeout.
  if (ready < 0 && errno != EINTR) return SystemError("poll", "connections", errno);
  if (ready > 0 && watched[0].revents != 0) {
    char scratch[64];
    while (::read(state_->wakeRead.get(), scratch, sizeof scratch) > 0) {
    }
  }
  std::vector<bool> readable(sockets.size(), false);
  for (size_t i = 0; ready > 0 && i < sockets.size(); ++i) readable[i] = watched[i + 1].revents != 0;
  return readable;
}

void ConnectionWatch::Wake() {
  char byte = 1;
  // The result is ignored: if the pipe is full, bytes are already pending, and the next poll wakes
  // anyway.
  [[maybe_unused]] ssize_t ignored = ::write(state_->wakeWrite.get(), &byte, 1);
}

std::ptrdiff_t ReceiveSome(SocketHandle socket, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = ::recv(descriptorOf(socket), buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool SendAll(SocketHandle socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send on a closed connection fail instead of raising SIGPIPE. Short
    // sends loop on the rest, and a count of 0 ends the loop so it cannot spin.
    ssize_t sent = ::send(descriptorOf(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void CloseConnection(SocketHandle socket) {
  ::shutdown(descriptorOf(socket), SHUT_RDWR);
  ::close(descriptorOf(socket));
}

}  // namespace pelmora::platform
