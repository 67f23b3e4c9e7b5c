#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmora::testsupport {

// An HTTP proxy on 127.0.0.1 that only opens tunnels (CONNECT), and only to
// loopback addresses, recording the "host:port" each tunnel was asked for.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:PORT"
  std::string URL() const;
  // The targets of the tunnels opened so far, in order.
  std::vector<std::string> Tunnels() const;

 private:
  void acceptLoop();
  void serve(int client);
  void relay(int client, int upstream);

  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};  // readable once the proxy stops

  mutable std::mutex mu_;
  std::vector<std::string> tunnels_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace pelmora::testsupport
