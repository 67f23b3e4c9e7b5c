// The login server against a client that sends its request a byte at a time,
// through a raw socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "commands/login_server_fixture.h"
#include "support/process.h"

namespace pelmora::commands {
namespace {

using namespace std::chrono_literals;

TEST(LoginCallbackServerTest, ShutdownCutsOffAConnectionThatSendsSlowly) {
  auto server = startServer();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(origin(*server).substr(origin(*server).rfind(':') + 1))));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // One byte of the request line every 100 ms, for at most 20 s: it stays
  // within every read time-out and would keep the server's worker busy.
  std::atomic<bool> cutOff = false;
  std::atomic<int> sent = 0;
  std::thread dripper([&] {
    for (int i = 0; i < 200; ++i) {
      if (send(fd, "G", 1, MSG_NOSIGNAL) != 1) break;
      ++sent;
      pollfd watched{fd, POLLIN, 0};
      char byte;
      if (poll(&watched, 1, 100) == 1 && recv(fd, &byte, 1, 0) <= 0) {
        cutOff = true;
        break;
      }
    }
    shutdown(fd, SHUT_RDWR);
  });
  // The request is under way: several bytes went out, none was refused.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return sent >= 3 || cutOff; }));
  server.reset();
  bool cutBeforeTheDripperGaveUp = cutOff;
  dripper.join();
  close(fd);
  EXPECT_TRUE(cutBeforeTheDripperGaveUp);
}

}  // namespace
}  // namespace pelmora::commands
