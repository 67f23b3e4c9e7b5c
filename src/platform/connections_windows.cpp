#include "platform/connections.h"

#include <winsock2.h>

namespace pelmora::platform {

namespace {

bool acceptedOnLoopbackPort(SOCKET socket, int port) {
  sockaddr_in local{};
  int length = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) {
    return false;
  }
  if (ntohs(local.sin_port) != port || ntohl(local.sin_addr.s_addr) != INADDR_LOOPBACK) return false;
  sockaddr_in peer{};
  length = sizeof peer;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

}  // namespace

// Socket handles are small multiples of four; a process holds few of them,
// so the low range covers every socket the login server accepted.
void CutConnectionsTo(int port) {
  for (SOCKET socket = 4; socket < 65536; socket += 4) {
    if (acceptedOnLoopbackPort(socket, port)) ::shutdown(socket, SD_BOTH);
  }
}

}  // namespace pelmora::platform
