#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/threads.h"
#include "sdkerrors/error.h"

namespace pelmora::ctx {

using Clock = std::chrono::steady_clock;
using sdkerrors::Error;

// The error of a context cancelled by its cancel function.
const Error& Canceled();  // "context canceled"
// The error of a context whose deadline passed.
const Error& DeadlineExceeded();  // "context deadline exceeded"

namespace detail {
struct State;
}

// Unregisters a cancellation callback when destroyed. If the callback is
// running on another thread at that moment, waits for it to finish, so the
// callback never outlives what it refers to.
class Registration {
 public:
  Registration() = default;
  Registration(std::weak_ptr<detail::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

 private:
  void release();
  std::weak_ptr<detail::State> state_;
  std::uint64_t id_ = 0;
};

// A cancellation context: cheap to copy, safe to share between threads.
// Cancellation flows from a parent to its children, never upwards.
class Context {
 public:
  // The background context: never cancelled, no deadline.
  Context() = default;
  static Context Background() { return Context(); }

  bool Done() const;
  // Canceled(), DeadlineExceeded() or empty while not done.
  Error Err() const;
  // The cause given at cancellation, else Err().
  Error Cause() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or `timeout` has passed; true when done.
  bool WaitFor(Clock::duration timeout) const;
  void Wait() const;

  // Runs `callback` once when the context is done (at once, on this thread,
  // when it already is). Callbacks must be quick and must not block: they
  // wake a blocked operation, nothing more.
  [[nodiscard]] Registration OnDone(std::function<void()> callback) const;

 // For the derive functions; an empty state is the background context.
  static Context FromState(std::shared_ptr<detail::State> state);

 private:
  std::shared_ptr<detail::State> state_;
};

// Cancels its context when called, and at the latest when destroyed, so a
// derived context never outlives the scope that made it.
class Cancel {
 public:
  Cancel() = default;
  explicit Cancel(std::shared_ptr<detail::State> state) : state_(std::move(state)) {}
  Cancel(Cancel&&) noexcept = default;
  Cancel& operator=(Cancel&& other) noexcept;
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
  ~Cancel();

  void operator()() const;
  // Cancels with `cause` as what Context::Cause reports (Canceled() when empty).
  void operator()(Error cause) const;

 private:
  std::shared_ptr<detail::State> state_;
};

struct Derived {
  Context context;
  Cancel cancel;
};

Derived WithCancel(const Context& parent);
// A deadline of its own; the earlier of it and the parent's applies.
Derived WithDeadline(const Context& parent, Clock::time_point deadline);
Derived WithTimeout(const Context& parent, Clock::duration timeout);
// Like WithTimeout, but reports `cause` when the time runs out.
Derived WithTimeoutCause(const Context& parent, Clock::duration timeout, Error cause);

// One thread of the process enforces every deadline; it starts with the
// first one. When it cannot start, a context that needs it is cancelled at
// once with the cause "cannot start the deadline timer thread: <reason>",
// and the next deadline tries again. Tests refuse the thread through this.
void UseTimerThreadStarter(platform::ThreadStarter start);

}  // namespace pelmora::ctx
