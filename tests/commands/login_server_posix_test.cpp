// The login server against clients that send what no HTTP client would,
// through raw sockets: slowly, without end, or more at once than it takes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "commands/login_server_fixture.h"
#include "fakeservice/login_page.h"
#include "support/process.h"

namespace pelmora::commands {
namespace {

using namespace std::chrono_literals;

// A connection to the loopback server on a raw socket.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False once the server has closed the connection.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
  // What the server did within `limit`: nothing (no value), closed the
  // connection without a word (empty), or began to answer (a first byte).
  std::optional<std::string> Heard(std::chrono::milliseconds limit) {
    pollfd watched{fd_, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char byte;
    return recv(fd_, &byte, 1, MSG_PEEK) <= 0 ? "" : std::string(1, byte);
  }
  bool ClosedByServer(std::chrono::milliseconds limit = 0ms) { return Heard(limit) == ""; }
  // All the server sends until it closes the connection.
  std::string ReadToEnd() {
    std::string received;
    char buffer[4096];
    for (ssize_t got; (got = recv(fd_, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, static_cast<size_t>(got));
    return received;
  }

 private:
  int fd_;
};

// Sends a header line every 50 ms, each well within any wait for the next
// read, for at most half a minute; says whether the server closed the
// connection meanwhile.
bool dripUntilClosed(RawClient& client) {
  for (int i = 0; i < 600; ++i) {
    if (!client.Send("X-Drip: 1\r\n")) return true;
    if (auto heard = client.Heard(50ms)) return heard->empty();
  }
  return false;
}

// Held connections are not closed for taking long while a test looks at them.
LoginServerSettings heldOpen(std::size_t connections = RequestLimits{}.connections) {
  return {.limits = {.connections = connections, .headTime = std::chrono::hours(1)}};
}

const std::string partialRequest = "GET /callback?code=slow&state=s HTTP/1.1\r\nX-Slow: 1\r\n";

TEST(LoginCallbackServerTest, TheCallbackIsAnsweredWhileSixteenSlowSendersAreHeldOpen) {
  auto server = startServer(attemptState, heldOpen());
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<RawClient>(portOf(*server)));
    ASSERT_TRUE(slow.back()->Send(partialRequest));
  }
  httplib::Client browser(origin(*server));
  auto reply = browser.Get("/callback?code=real&state=s");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  auto result = server->Wait(ctx::Context(), 5s);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->code, "real");
  for (auto& client : slow) EXPECT_FALSE(client->ClosedByServer()) << "still held while the login goes on";

  server.reset();
  for (auto& client : slow) EXPECT_TRUE(client->ClosedByServer(30s)) << "closed as the login ends";
}

TEST(LoginCallbackServerTest, ConnectionsBeyondTheLimitAreClosedAtOnceNotQueued) {
  auto server = startServer(attemptState, heldOpen(2));
  auto first = std::make_unique<RawClient>(portOf(*server));
  RawClient second(portOf(*server));
  ASSERT_TRUE(first->Send(partialRequest));
  ASSERT_TRUE(second.Send(partialRequest));
  RawClient third(portOf(*server));
  third.Send(partialRequest);  // it may be closed already
  EXPECT_TRUE(dripUntilClosed(third));
  EXPECT_FALSE(first->ClosedByServer());
  EXPECT_FALSE(second.ClosedByServer());

  first.reset();  // its place comes free
  httplib::Client browser(origin(*server));
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    auto reply = browser.Get("/callback?code=real&state=s");
    return reply && reply->status == 200;
  }));
}

TEST(LoginCallbackServerTest, EndlessHeaderLinesAreCutOffAtTheCap) {
  auto server = startServer();
  RawClient flood(portOf(*server));
  ASSERT_TRUE(flood.Send("GET /callback?code=x&state=s HTTP/1.1\r\n"));
  const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  const std::size_t plenty = 64 << 20;
  std::size_t sent = 0;
  while (sent < plenty && flood.Send(line)) sent += line.size();
  EXPECT_LT(sent, plenty) << "the server read on";
}

TEST(LoginCallbackServerTest, ARequestThatDoesNotArriveWholeInTimeIsClosed) {
  auto server = startServer(attemptState, {.limits = {.headTime = 200ms}});
  RawClient dripper(portOf(*server));
  ASSERT_TRUE(dripper.Send("GET /callback?code=x&state=s HTTP/1.1\r\n"));
  EXPECT_TRUE(dripUntilClosed(dripper));
}

TEST(LoginCallbackServerTest, TheLibrarysOwnAnswerToABrokenRequestGoesOutAndTheWaitGoesOn) {
  auto server = startServer();
  RawClient broken(portOf(*server));
  ASSERT_TRUE(broken.Send("NONSENSE\r\n\r\n"));
  EXPECT_THAT(broken.ReadToEnd(), ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  httplib::Client browser(origin(*server));
  ASSERT_TRUE(browser.Get("/callback?code=real&state=s"));
  auto result = server->Wait(ctx::Context(), 5s);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->code, "real");
}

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
  // The dripper sees the cut within one poll; left open, it sends for 20 s.
  dripper.join();
  close(fd);
  EXPECT_TRUE(cutOff) << "the connection outlived the server";
}

class SlowSendersLoginTest : public commandstest::CommandTest {};

TEST_F(SlowSendersLoginTest, TheRealLoginCompletesWhileSixteenSlowSendersKeepSending) {
  service_.Login().SignInAs(userEmail, "Dev User");
  testsupport::Process login({.args = {PELMORA_BINARY, "login", "--no-browser", "--base-url", service_.BaseURL()},
                              .env = BinaryEnvironment()});
  std::string printed = login.WaitForOutput("\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(printed, match, std::regex(R"(browser: (\S+redirect_uri=[^&]+%3A(\d+)%2Fcallback\S+))")))
      << printed;
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<RawClient>(std::stoi(match[2])));
    ASSERT_TRUE(slow.back()->Send(partialRequest));
  }
  // One header line each every 100 ms, until the browser has its answer.
  std::atomic<bool> answered = false;
  std::thread dripping([&] {
    while (!answered) {
      for (auto& client : slow) client->Send("X-Slow: 1\r\n");
      std::this_thread::sleep_for(100ms);
    }
  });
  int status = commandstest::ActAsBrowser(match[1], [](std::string url) { return url; });
  answered = true;
  dripping.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(login.Wait().exitCode, 0) << login.Errors();
  EXPECT_EQ(login.Output(), printed + "[pelmora] Logged in as dev@example.com\n");
}

}  // namespace
}  // namespace pelmora::commands
