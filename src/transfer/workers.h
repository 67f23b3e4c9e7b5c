#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ctx/context.h"

namespace pelmora::transfer {

// A queue without buffer: each Put waits until a worker takes the index.
class handoffQueue {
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
class workerGroup {
 public:
  workerGroup() = default;
  workerGroup(const workerGroup&) = delete;
  workerGroup& operator=(const workerGroup&) = delete;
  ~workerGroup();

  void Start(std::function<void()> work);

 private:
  std::vector<std::thread> threads_;
};

}  // namespace pelmora::transfer
