#include "transfer/workers.h"

namespace pelmora::transfer {

bool handoffQueue::Put(const ctx::Context& ctx, std::size_t index) {
  ctx::Registration wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  offered_ = index;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !offered_ || ctx.Done(); });
  if (!offered_) return true;
  offered_.reset();
  return false;
}

std::optional<std::size_t> handoffQueue::Take() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return offered_ || closed_; });
  std::optional<std::size_t> taken = offered_;
  offered_.reset();
  if (taken) changed_.notify_all();
  return taken;
}

void handoffQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

workerGroup::~workerGroup() {
  for (auto& thread : threads_) thread.join();
}

void workerGroup::Start(std::function<void()> work) { threads_.emplace_back(std::move(work)); }

}  // namespace pelmora::transfer
