/*
 * Turns the first SIGINT or SIGTERM into cancellation of a derived context. The platform watch's
 * callback records the signal name and cancels with an InterruptedError. A registration on the
 * context stops the watch however the context ends. Handler copies share one State, and Stop tears
 * it down in a fixed order.
 */
#include "signals/signals.h"

#include <mutex>
#include <shared_mutex>

#include "platform/signals.h"
#include "sdkerrors/values.h"

namespace pelmora::signals {

struct Handler::State {
  std::shared_mutex mutex;
  std::string sig;
  ctx::Cancel cancel;
  std::mutex stopMutex;
  std::unique_ptr<platform::SignalWatch> watch;
  // Declared last so it is released first: its callback uses the watch.
  ctx::Registration endWatchWithContext;
};

void Handler::Stop() const {
  if (!state_) return;
  std::lock_guard lock(state_->stopMutex);
  // A stopped watch is left alone, so a second Stop does nothing; stopMutex keeps concurrent calls
  // apart.
  if (!state_->watch) return;
  // The registration goes before the watch, because its callback calls the watch.
  state_->endWatchWithContext = ctx::Registration();
  state_->watch.reset();
  // Cancelling without a cause leaves Signal empty.
  state_->cancel();
}

std::string Handler::Signal() const {
  if (!state_) return "";
  std::shared_lock lock(state_->mutex);
  return state_->sig;
}

sdkerrors::Result<Notified> NotifyContext(const ctx::Context& parent, const platform::ThreadStarter& start) {
  auto derived = ctx::WithCancel(parent);
  auto state = std::make_shared<Handler::State>();
  state->cancel = std::move(derived.cancel);
  // The callbacks capture a plain pointer, so they do not keep the state alive.
  Handler::State* raw = state.get();
  auto watch = platform::SignalWatch::Start(
      [raw](const std::string& signalName) {
        {
          // The name is stored before cancelling, so anyone woken by the cancel reads it through
          // Signal.
          std::unique_lock lock(raw->mutex);
          raw->sig = signalName;
        }
        raw->cancel(sdkerrors::Make<sdkerrors::InterruptedError>(signalName));
      },
      start);
  if (!watch) return watch.error();
  state->watch = std::move(*watch);
  // The watcher ends with the context, whatever ended it.
  state->endWatchWithContext = derived.context.OnDone([raw] { raw->watch->StopWaiting(); });
  return Notified{derived.context, Handler(state)};
}

}  // namespace pelmora::signals
