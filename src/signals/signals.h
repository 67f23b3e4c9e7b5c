#pragma once

#include <memory>
#include <string>

#include "ctx/context.h"
#include "platform/threads.h"
#include "sdkerrors/error.h"

namespace pelmora::signals {

// The handle of the interrupt watch. Copies share one watch.
class Handler {
 public:
  Handler() = default;
  // Ends the watch: gives the signals back and cancels the context without
  // a cause. Does nothing on an empty handle or a stopped watch.
  void Stop() const;
  // The name of the signal that ended the run; "" before any.
  std::string Signal() const;

  struct State;
  explicit Handler(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct Notified {
  ctx::Context context;
  Handler handler;
};

// Starts the interrupt watch: the first SIGINT ("interrupt") or SIGTERM
// ("terminated") cancels the returned context with an InterruptedError
// cause; later signals are absorbed while the run winds down. Its thread
// comes from `start`; when it cannot start, nothing is watched and the
// error is "cannot start the interrupt watch thread: <reason>".
sdkerrors::Result<Notified> NotifyContext(const ctx::Context& parent,
                                          const platform::ThreadStarter& start = platform::SystemThread);

}  // namespace pelmora::signals
