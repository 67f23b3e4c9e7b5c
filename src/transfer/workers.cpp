/*
 * Thread plumbing for uploads. HandoffQueue passes one index at a time from a feeder to a taker,
 * using one mutex and condition variable. WorkerGroup owns threads and joins them when destroyed.
 * TransferPool runs submitted jobs on worker threads that each build their own API client. The
 * pool's closed_ flag only stops idle workers: queued jobs still drain before take() returns
 * nothing.
 */
#include "transfer/workers.h"

#include "http/transport.h"

namespace pelmora::transfer {

bool HandoffQueue::Put(const ctx::Context& ctx, std::size_t index) {
  // The callback takes mu_ before notifying, so a cancellation cannot slip in between Put's
  // predicate check and its wait and be missed. `wake` is destroyed after `lock`, so it
  // unregisters only once mu_ is released.
  ctx::Registration wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  offered_ = index;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !offered_ || ctx.Done(); });
  // If a taker cleared offered_, the index was handed over and Put reports success, even if ctx
  // ended at the same moment.
  if (!offered_) return true;
  offered_.reset();
  return false;
}

std::optional<std::size_t> HandoffQueue::Take() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return offered_ || closed_; });
  std::optional<std::size_t> taken = offered_;
  offered_.reset();
  // Wakes the Put that is waiting for offered_ to clear.
  if (taken) changed_.notify_all();
  return taken;
}

void HandoffQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

WorkerGroup::~WorkerGroup() {
  for (auto& thread : threads_) thread.join();
}

sdkerrors::Error WorkerGroup::Start(const ThreadStarter& start, std::function<void()> work) {
  auto thread = platform::StartThread(start, "an upload thread", std::move(work));
  if (!thread) return thread.error();
  threads_.push_back(std::move(*thread));
  return {};
}

TransferPool::~TransferPool() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

sdkerrors::Error TransferPool::Start(int count, const ThreadStarter& start) {
  for (int i = 0; i < count; ++i) {
    // Workers start one at a time, and the first refusal returns at once, so fewer than `count`
    // may run.
    if (auto err = workers_.Start(start, [this] { work(); })) return err;
  }
  return {};
}

void TransferPool::Submit(TransferJob job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_one();
}

void TransferPool::work() {
  // A private transport: its one connection serves this worker's signing
  // calls and PUTs alike, kept alive from job to job.
  auto worker = client::New(api_.baseURL, api_.token, std::make_shared<http::Transport>(), api_.apiTimeout);
  while (auto job = take()) (*job)(*worker);
}

std::optional<TransferJob> TransferPool::take() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !jobs_.empty() || closed_; });
  // After closing, remaining jobs are still handed out, and nothing comes back only when the deque
  // is empty.
  if (jobs_.empty()) return std::nullopt;
  TransferJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

}  // namespace pelmora::transfer
