#include "publish/status_reporter.h"

namespace pelmora::publish {

StatusReporter::StatusReporter(SendProgressFunc send, const platform::ThreadStarter& start) : send_(std::move(send)) {
  auto worker = platform::StartThread(start, "the status reporter thread", [this] { run(); });
  if (worker) {
    worker_ = std::move(*worker);
  } else {
    startError_ = worker.error();
    done_ = true;
  }
}

// Reached without Close only when the upload failed first; that failure is
// the one reported, so a failed update is dropped here.
StatusReporter::~StatusReporter() { (void)Close(); }

void StatusReporter::Queue(int progress) {
  if (progress <= 0) return;
  std::lock_guard lock(queueMu_);
  if (closed_ || done_) return;
  // The newest value replaces a pending one, even a larger one.
  pending_ = progress;
  queued_.notify_one();
}

sdkerrors::Error StatusReporter::Close() {
  std::call_once(closeOnce_, [this] {
    {
      std::lock_guard lock(queueMu_);
      closed_ = true;
      queued_.notify_one();
    }
    if (worker_.joinable()) worker_.join();
  });
  std::lock_guard lock(queueMu_);
  return resultErr_;
}

// Waits for a pending value; empty once closed and drained.
std::optional<int> StatusReporter::nextCandidate() {
  std::unique_lock lock(queueMu_);
  queued_.wait(lock, [this] { return pending_.has_value() || closed_; });
  return std::exchange(pending_, std::nullopt);
}

void StatusReporter::run() {
  int lastSent = 0;
  sdkerrors::Error failure;
  while (auto candidate = nextCandidate()) {
    if (*candidate <= lastSent) continue;
    failure = send_(*candidate);
    if (failure) break;
    lastSent = *candidate;
  }
  std::lock_guard lock(queueMu_);
  resultErr_ = failure;
  done_ = true;
}

}  // namespace pelmora::publish
