#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "sdkerrors/error.h"

// Connections a server accepted, watched and served without waiting on any
// one of them.
namespace pelmora::platform {

// A connected socket as the system names it: a descriptor on POSIX, a
// SOCKET on Windows.
using SocketHandle = std::uintptr_t;

// Waits on connections until one has something to read; Wake ends a wait
// from any thread.
class ConnectionWatch {
 public:
  static sdkerrors::Result<std::unique_ptr<ConnectionWatch>> New();
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // Waits until one of `sockets` has something to read (data, its end or an
  // error), Wake was called, or `timeout` passed; says which are ready.
  sdkerrors::Result<std::vector<bool>> Wait(const std::vector<SocketHandle>& sockets,
                                            std::chrono::milliseconds timeout);
  void Wake();

 private:
  ConnectionWatch();
  struct State;
  std::unique_ptr<State> state_;
};

// Takes at most `size` bytes of what arrived, without waiting once Wait
// said the socket is ready: the count, 0 at the connection's end, -1 on an
// error.
std::ptrdiff_t ReceiveSome(SocketHandle socket, char* buffer, std::size_t size);

// Sends all of `bytes`; false when the connection fails.
bool SendAll(SocketHandle socket, std::string_view bytes);

// Shuts the connection down both ways and closes the socket.
void CloseConnection(SocketHandle socket);

}  // namespace pelmora::platform
