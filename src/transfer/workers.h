#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "client/client.h"
#include "ctx/context.h"
#include "sdkerrors/error.h"
#include "transfer/batch.h"

namespace pelmora::transfer {

// A queue without buffer: each Put waits until a worker takes the index.
class HandoffQueue {
 public:
  // False, with nothing handed over, when `ctx` ends first.
  bool Put(const ctx::Context& ctx, std::size_t index);
  // The next index, or nothing once the queue is closed.
  std::optional<std::size_t> Take();
  // Called once feeding is over; waiting takers get nothing.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<std::size_t> offered_;
  bool closed_ = false;
};

// Background workers that are all joined when the group is destroyed.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup();

  // A thread the system refuses is an error: "cannot start an upload thread: <reason>".
  [[nodiscard]] sdkerrors::Error Start(const ThreadStarter& start, std::function<void()> work);

 private:
  std::vector<std::thread> threads_;
};

// One part transfer, run by a transfer worker with its own API client,
// whose transport holds the worker's one connection.
using TransferJob = std::function<void(const client::Client& worker)>;

// The transfer workers of one batch. Each sends every request of a job on
// its own connection, so at most as many PUTs run as there are workers.
// Jobs run in the order submitted.
class TransferPool {
 public:
  explicit TransferPool(const client::Client& api) : api_(api) {}
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;
  // Runs what is queued, then joins the workers.
  ~TransferPool();

  // Starts `count` workers; on failure the ones started keep running until
  // the pool is destroyed.
  [[nodiscard]] sdkerrors::Error Start(int count, const ThreadStarter& start);
  void Submit(TransferJob job);

 private:
  void work();
  std::optional<TransferJob> take();

  const client::Client& api_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<TransferJob> jobs_;
  bool closed_ = false;
  // Declared last, so the workers are joined before the queue goes.
  WorkerGroup workers_;
};

}  // namespace pelmora::transfer
