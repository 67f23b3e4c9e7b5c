/*
 * Holds accepted connections on a thread of its own until each one's request head has arrived,
 * then calls the answer function and closes the connection. Admit runs on the accepting side:
 * under mu_ it puts sockets into admitted_ and counts them in open_, then wakes the
 * ConnectionWatch. The gate thread moves sockets from admitted_ into its own held list, each with
 * a deadline, waits until one is readable or the nearest deadline passes, and reads into that
 * connection's head. Start must run before anything is served. Stop sets stopping_, wakes the
 * thread, joins it and closes whatever was never taken.
 */
#include "commands/request_gate.h"

#include <algorithm>

namespace pelmora::commands {

namespace {

// Whether the request line and the headers are all there. The HTTP
// library reads up to the first line after the request line that holds
// nothing but CR LF.
bool headComplete(std::string_view head) {
  // For "GET / HTTP/1.1\r\n\r\n" the first '\n' is at index 15 and "\n\r\n" is found starting
  // there, so a request with no headers also counts as complete.
  size_t requestLineEnd = head.find('\n');
  return requestLineEnd != std::string_view::npos && head.find("\n\r\n", requestLineEnd) != std::string_view::npos;
}

}  // namespace

// Construction can fail only through ConnectionWatch::New; the constructor is private, so a gate
// always has a watch.
sdkerrors::Result<std::unique_ptr<RequestGate>> RequestGate::New(RequestLimits limits, AnswerFunc answer) {
  auto watch = platform::ConnectionWatch::New();
  if (!watch) return watch.error();
  return std::unique_ptr<RequestGate>(new RequestGate(limits, std::move(answer), std::move(*watch)));
}

RequestGate::RequestGate(RequestLimits limits, AnswerFunc answer, std::unique_ptr<platform::ConnectionWatch> watch)
    : limits_(limits), answer_(std::move(answer)), watch_(std::move(watch)) {}

RequestGate::~RequestGate() { Stop(); }

sdkerrors::Error RequestGate::Start(const platform::ThreadStarter& start, std::string_view what) {
  auto started = platform::StartThread(start, what, [this] { serve(); });
  if (!started) return started.error();
  thread_ = std::move(*started);
  return {};
}

// The decision is made under the lock, while the wake or the close happens outside it. With
// connections = 32 and 32 already open, the 33rd socket is closed at once.
void RequestGate::Admit(platform::SocketHandle socket) {
  bool taken = false;
  {
    std::lock_guard lock(mu_);
    taken = !stopping_ && open_ < limits_.connections;
    if (taken) {
      ++open_;
      admitted_.push_back(socket);
    }
  }
  if (taken) {
    watch_->Wake();
  } else {
    platform::CloseConnection(socket);
  }
}

// stopping_ is set before the wake, so serve's next takeAdmitted returns false; join waits for any
// answer in progress.
void RequestGate::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  watch_->Wake();
  if (thread_.joinable()) thread_.join();
  // Connections the thread never took, or all of them when it never ran.
  std::lock_guard lock(mu_);
  for (platform::SocketHandle socket : admitted_) platform::CloseConnection(socket);
  admitted_.clear();
}

bool RequestGate::takeAdmitted(std::vector<Held>& held) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  // Every socket taken in one batch shares a deadline, counted from this moment rather than from
  // Admit.
  auto deadline = ctx::Clock::now() + limits_.headTime;
  for (platform::SocketHandle socket : admitted_) held.push_back({socket, deadline, {}});
  admitted_.clear();
  return true;
}

void RequestGate::serve() {
  std::vector<Held> held;
  while (takeAdmitted(held)) {
    closeOverdue(held);
    std::vector<platform::SocketHandle> sockets;
    for (const Held& connection : held) sockets.push_back(connection.socket);
    // sockets is built in the same order as held, so readable[i] belongs to held[i].
    auto readable = watch_->Wait(sockets, untilNearestDeadline(held));
    if (!readable) {
      // Nothing can be served any more: refuse what comes.
      std::lock_guard lock(mu_);
      stopping_ = true;
      break;
    }
    // Walking backward lets erase remove held[i] without shifting the entries not yet visited.
    for (size_t i = held.size(); i-- > 0;) {
      if ((*readable)[i] && readRequest(held[i])) held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // close also decrements open_, so Admit finds the freed places once the loop ends.
  for (const Held& connection : held) close(connection.socket);
}

void RequestGate::closeOverdue(std::vector<Held>& held) {
  auto now = ctx::Clock::now();
  std::erase_if(held, [&](const Held& connection) {
    // A deadline equal to now counts as overdue.
    if (connection.deadline > now) return false;
    close(connection.socket);
    return true;
  });
}

std::chrono::milliseconds RequestGate::untilNearestDeadline(const std::vector<Held>& held) {
  if (held.empty()) return std::chrono::milliseconds::max();
  auto nearest = std::min_element(held.begin(), held.end(), [](const Held& a, const Held& b) {
    return a.deadline < b.deadline;
  });
  return std::chrono::ceil<std::chrono::milliseconds>(nearest->deadline - ctx::Clock::now());
}

bool RequestGate::readRequest(Held& connection) {
  char buffer[4096];
  // With headBytes 16384 and 14000 bytes already held, room is 2384, so the head never grows past
  // the limit.
  size_t room = std::min(sizeof buffer, limits_.headBytes - connection.head.size());
  std::ptrdiff_t got = platform::ReceiveSome(connection.socket, buffer, room);
  if (got > 0) {
    connection.head.append(buffer, static_cast<size_t>(got));
    if (headComplete(connection.head)) {
      // answer_ runs on the gate thread, and the socket is closed right after it returns.
      answer_(connection.socket, connection.head);
    } else if (connection.head.size() < limits_.headBytes) {
      return false;  // more to come
    }
  }
  // Answered, ended by the client, failed, or over the byte limit.
  close(connection.socket);
  return true;
}

// The socket is closed before the count drops, and open_ is decremented under mu_, which Admit
// also reads.
void RequestGate::close(platform::SocketHandle socket) {
  platform::CloseConnection(socket);
  std::lock_guard lock(mu_);
  --open_;
}

}  // namespace pelmora::commands
