/*
 * Implements cancellation contexts as shared State objects holding a done flag, the error and
 * cause, an optional deadline and the callbacks to run on cancellation. Cancel calls and
 * destructors, a finished parent, an already passed deadline and the process-wide timer thread all
 * end a context through cancelState, which marks it done once under its mutex and then runs the
 * callbacks outside it. derive links a child to its parent with an OnDone callback that holds the
 * child weakly, and Registration objects remove such callbacks when destroyed.
 */
#include "ctx/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/threads.h"

namespace pelmora::ctx {

namespace detail {

struct State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  Error cause;
  Error timeoutCause;
  // Set in derive before the state is shared and never changed, so Deadline reads it without the
  // mutex.
  std::optional<Clock::time_point> deadline;
  // Keyed by a rising id starting at 1, so callbacks run in registration order and id 0 can mean
  // no registration.
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextID = 1;
  // Set while callbacks run, so an unregistering thread can wait for them.
  bool firing = false;
  std::thread::id firingThread;
  Registration parentLink;
  std::uint64_t timerKey = 0;
};

}  // namespace detail

using detail::State;

namespace {

void cancelState(const std::shared_ptr<State>& state, const Error& err, const Error& cause);

// One thread serves every deadline of the process.
class TimerService {
 public:
  ~TimerService() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The key to remove the timer with; an error when the thread cannot start.
  sdkerrors::Result<std::uint64_t> Add(Clock::time_point when, std::weak_ptr<State> state) {
    std::lock_guard lock(mu_);
    // The thread starts on first use; if starting fails, the next Add tries again.
    if (!thread_.joinable()) {
      auto started = platform::StartThread(start_, "the deadline timer thread", [this] { loop(); });
      if (!started) return started.error();
      thread_ = std::move(*started);
    }
    std::uint64_t key = nextKey_++;
    // Keyed by deadline then key, so equal deadlines stay distinct and the earliest timer is
    // first.
    auto added = timers_.emplace(std::make_pair(when, key), std::move(state)).first;
    // The timer thread sleeps until the first deadline; a later one needs no
    // wake-up, which would cost a thread switch per request.
    if (added == timers_.begin()) cv_.notify_all();
    return key;
  }

  void UseStarter(platform::ThreadStarter start) {
    std::lock_guard lock(mu_);
    start_ = std::move(start);
  }

  void Remove(std::uint64_t key) {
    std::lock_guard lock(mu_);
    // A linear search, because the map is ordered by time, not key; a timer the thread already
    // took is simply not found.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->first.second == key) {
        timers_.erase(it);
        return;
      }
    }
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (timers_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = timers_.begin();
      // A copy: the node may be removed while this thread waits.
      const Clock::time_point due = first->first.first;
      if (Clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      std::weak_ptr<State> expired = first->second;
      timers_.erase(first);
      // Dropped before cancelling, since cancelState calls Remove, which takes this mutex.
      lock.unlock();
      if (auto state = expired.lock()) {
        Error cause;
        {
          std::lock_guard stateLock(state->mu);
          cause = state->timeoutCause;
        }
        // Err is always DeadlineExceeded; a cause from WithTimeoutCause is what Cause reports.
        cancelState(state, DeadlineExceeded(), cause ? cause : DeadlineExceeded());
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::weak_ptr<State>> timers_;
  std::uint64_t nextKey_ = 1;
  bool stopping_ = false;
  platform::ThreadStarter start_ = platform::SystemThread;
  std::thread thread_;
};

TimerService& timers() {
  static TimerService service;
  return service;
}

void cancelState(const std::shared_ptr<State>& state, const Error& err, const Error& cause) {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  Registration parentLink;
  std::uint64_t timerKey = 0;
  {
    std::lock_guard lock(state->mu);
    // Only the first cancellation counts; later ones keep its error and cause.
    if (state->done) return;
    state->done = true;
    state->err = err;
    state->cause = cause;
    // Callbacks, parent link and timer key are taken out under the lock so they run or are
    // released after it is dropped.
    callbacks.swap(state->callbacks);
    parentLink = std::move(state->parentLink);
    std::swap(timerKey, state->timerKey);
    state->firing = true;
    state->firingThread = std::this_thread::get_id();
  }
  state->cv.notify_all();
  for (auto& entry : callbacks) entry.second();
  {
    std::lock_guard lock(state->mu);
    state->firing = false;
  }
  state->cv.notify_all();
  // parentLink is destroyed on return, after the callbacks, which unregisters this context from
  // its parent.
  if (timerKey != 0) timers().Remove(timerKey);
}

Derived derive(const Context& parent, std::optional<Clock::time_point> deadline, Error timeoutCause) {
  auto state = std::make_shared<State>();
  state->timeoutCause = std::move(timeoutCause);
  auto parentDeadline = parent.Deadline();
  // The earlier deadline wins: parent at 5 s and child at 10 s gives the child 5 s.
  if (parentDeadline && (!deadline || *parentDeadline < *deadline)) deadline = parentDeadline;
  state->deadline = deadline;

  std::weak_ptr<State> weak = state;
  // If the parent is already done, this runs at once and cancels the child before the link is
  // stored.
  Registration link = parent.OnDone([weak, parent] {
    if (auto child = weak.lock()) cancelState(child, parent.Err(), parent.Cause());
  });
  {
    std::lock_guard lock(state->mu);
    if (!state->done) state->parentLink = std::move(link);
  }
  if (deadline && !state->done) {
    if (*deadline <= Clock::now()) {
      cancelState(state, DeadlineExceeded(), state->timeoutCause ? state->timeoutCause : DeadlineExceeded());
    } else if (auto key = timers().Add(*deadline, weak); !key) {
      // A deadline nothing would enforce is not kept: the context ends now, saying why.
      cancelState(state, Canceled(), key.error());
    } else {
      // Checked again under the lock, because the timer thread may cancel the context between Add
      // and here.
      std::lock_guard lock(state->mu);
      if (state->done) {
        // Cancelled while the timer was being set: nobody else will remove it.
        timers().Remove(*key);
      } else {
        state->timerKey = *key;
      }
    }
  }
  return Derived{Context::FromState(state), Cancel(state)};
}

}  // namespace

const Error& Canceled() {
  static const Error error = sdkerrors::New("context canceled");
  return error;
}

const Error& DeadlineExceeded() {
  static const Error error = sdkerrors::New("context deadline exceeded");
  return error;
}

Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Registration::~Registration() { release(); }

void Registration::release() {
  auto state = state_.lock();
  state_.reset();
  if (!state || id_ == 0) return;
  std::unique_lock lock(state->mu);
  // Still registered: erasing it guarantees it never runs.
  if (state->callbacks.erase(id_) > 0) return;
  // Not found means it ran or is running; the firing thread itself skips the wait, since a
  // callback dropping its own registration would wait on itself.
  if (state->firing && state->firingThread != std::this_thread::get_id()) {
    state->cv.wait(lock, [&] { return !state->firing; });
  }
}

Context Context::FromState(std::shared_ptr<State> state) {
  Context context;
  context.state_ = std::move(state);
  return context;
}

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Error Context::Err() const {
  if (!state_) return Error();
  std::lock_guard lock(state_->mu);
  return state_->err;
}

Error Context::Cause() const {
  if (!state_) return Error();
  std::lock_guard lock(state_->mu);
  return state_->cause;
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mu);
  // True when done, false on timeout; the predicate absorbs spurious wake-ups.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->done; });
}

void Context::Wait() const {
  if (!state_) {
    // Never cancelled: block for good, as waiting on it means.
    std::mutex mu;
    std::unique_lock lock(mu);
    std::condition_variable().wait(lock, [] { return false; });
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

Registration Context::OnDone(std::function<void()> callback) const {
  if (!state_) return Registration();
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      std::uint64_t id = state_->nextID++;
      state_->callbacks.emplace(id, std::move(callback));
      return Registration(state_, id);
    }
  }
  // Already done: the callback runs here, outside the lock, and there is nothing to unregister.
  callback();
  return Registration();
}

Cancel& Cancel::operator=(Cancel&& other) noexcept {
  if (this != &other) {
    (*this)();
    state_ = std::move(other.state_);
  }
  return *this;
}

Cancel::~Cancel() { (*this)(); }

void Cancel::operator()() const { (*this)(Error()); }

void Cancel::operator()(Error cause) const {
  // An empty cause becomes Canceled(), so Cause is never empty after a cancel.
  if (state_) cancelState(state_, Canceled(), cause ? cause : Canceled());
}

void UseTimerThreadStarter(platform::ThreadStarter start) { timers().UseStarter(std::move(start)); }

Derived WithCancel(const Context& parent) { return derive(parent, std::nullopt, Error()); }

Derived WithDeadline(const Context& parent, Clock::time_point deadline) {
  return derive(parent, deadline, Error());
}

Derived WithTimeout(const Context& parent, Clock::duration timeout) {
  // The timeout becomes an absolute deadline at the moment of the call.
  return derive(parent, Clock::now() + timeout, Error());
}

Derived WithTimeoutCause(const Context& parent, Clock::duration timeout, Error cause) {
  return derive(parent, Clock::now() + timeout, std::move(cause));
}

}  // namespace pelmora::ctx
