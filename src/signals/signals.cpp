#include "signals/signals.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/signals.h"
#include "sdkerrors/values.h"

namespace pelmora::signals {

struct Handler::State {
  std::shared_mutex mutex;
  std::string sig;
  ctx::Cancel cancel;
  std::mutex stopMutex;
  std::optional<platform::SignalWatch> watch;
  // Declared last so it is released first: its callback uses the watch.
  ctx::Registration endWatchWithContext;
};

void Handler::Stop() const {
  if (!state_) return;
  std::lock_guard lock(state_->stopMutex);
  if (!state_->watch) return;
  state_->endWatchWithContext = ctx::Registration();
  state_->watch.reset();
  state_->cancel();
}

std::string Handler::Signal() const {
  if (!state_) return "";
  std::shared_lock lock(state_->mutex);
  return state_->sig;
}

Notified NotifyContext(const ctx::Context& parent) {
  auto derived = ctx::WithCancel(parent);
  auto state = std::make_shared<Handler::State>();
  state->cancel = std::move(derived.cancel);
  Handler::State* raw = state.get();
  state->watch.emplace([raw](const std::string& signalName) {
    {
      std::unique_lock lock(raw->mutex);
      raw->sig = signalName;
    }
    raw->cancel(sdkerrors::Make<sdkerrors::InterruptedError>(signalName));
  });
  // The watcher ends with the context, whatever ended it.
  state->endWatchWithContext = derived.context.OnDone([raw] { raw->watch->StopWaiting(); });
  return {derived.context, Handler(state)};
}

}  // namespace pelmora::signals
