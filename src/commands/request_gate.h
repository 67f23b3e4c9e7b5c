#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ctx/context.h"
#include "platform/connections.h"
#include "platform/threads.h"
#include "sdkerrors/error.h"

namespace pelmora::commands {

// What a connection may take before its request is answered.
struct RequestLimits {
  // Connections held at once; one more is closed as soon as it is accepted.
  std::size_t connections = 32;
  // Bytes of the request line and headers together.
  std::size_t headBytes = 16 * 1024;
  // From the connection's acceptance to the end of its headers.
  ctx::Clock::duration headTime = std::chrono::seconds(5);
};

// Holds a server's accepted connections, on one thread of its own, until
// each one's request line and headers have arrived whole, and only then
// hands them to `answer`; a connection over its limits is closed. So a
// client that sends slowly, or without end, never holds up another one.
// One request per connection: the connection is closed once answered.
class RequestGate {
 public:
  // Answers the request read ahead in `head` on `socket`.
  using AnswerFunc = std::function<void(platform::SocketHandle socket, std::string_view head)>;

  static sdkerrors::Result<std::unique_ptr<RequestGate>> New(RequestLimits limits, AnswerFunc answer);
  // Same as Stop.
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Starts the gate's thread, named `what` should the system refuse it.
  [[nodiscard]] sdkerrors::Error Start(const platform::ThreadStarter& start, std::string_view what);
  // Takes a connection just accepted, or closes it when all places are
  // taken or the gate is stopping. Never waits.
  void Admit(platform::SocketHandle socket);
  // Lets the answer in progress finish and closes every other connection.
  void Stop();

 private:
  struct Held {
    platform::SocketHandle socket;
    ctx::Clock::time_point deadline;
    std::string head;
  };

  RequestGate(RequestLimits limits, AnswerFunc answer, std::unique_ptr<platform::ConnectionWatch> watch);
  void serve();
  // Moves newly admitted connections into `held`; false once stopping.
  bool takeAdmitted(std::vector<Held>& held);
  void closeOverdue(std::vector<Held>& held);
  // How long the wait for data may last; no limit while nothing is held.
  static std::chrono::milliseconds untilNearestDeadline(const std::vector<Held>& held);
  // Reads what arrived; true once the connection is answered or closed.
  bool readRequest(Held& connection);
  void close(platform::SocketHandle socket);

  RequestLimits limits_;
  AnswerFunc answer_;
  std::unique_ptr<platform::ConnectionWatch> watch_;
  std::thread thread_;

  std::mutex mu_;
  std::vector<platform::SocketHandle> admitted_;  // not yet taken by the gate's thread
  std::size_t open_ = 0;                          // admitted and held alike
  bool stopping_ = false;
};

}  // namespace pelmora::commands
