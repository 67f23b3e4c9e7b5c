#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/threads.h"
#include "sdkerrors/error.h"

namespace pelmora::publish {

// Sends one progress value of the session as an "uploading" update.
using SendProgressFunc = std::function<sdkerrors::Error(int progress)>;

// Turns a stream of progress values offered from transfer threads into a few
// sequential updates, sent through `send` from a thread of its own. Only the
// newest pending value is kept, nothing that would not raise the last value
// sent is sent, and the first failed update stops it.
class StatusReporter {
 public:
  // Starts the thread that sends through `start`. When it cannot start,
  // StartError says why and the reporter ignores every value.
  explicit StatusReporter(SendProgressFunc send, const platform::ThreadStarter& start = platform::SystemThread);
  // Closes the reporter when that has not happened yet.
  ~StatusReporter();

  // "cannot start the status reporter thread: <reason>", or nothing.
  const sdkerrors::Error& StartError() const { return startError_; }

  // Offers a progress value; never waits for the network. Values of 0 or
  // below, and every value after Close or after a failed update, are ignored.
  void Queue(int progress);

  // Stops accepting values, waits until the pending one (if any) is sent and
  // returns the first failed update. Later calls return the same.
  sdkerrors::Error Close();

 private:
  void run();
  std::optional<int> nextCandidate();

  SendProgressFunc send_;

  std::mutex queueMu_;
  std::condition_variable queued_;
  std::optional<int> pending_;
  bool closed_ = false;
  bool done_ = false;
  sdkerrors::Error resultErr_;
  sdkerrors::Error startError_;

  std::once_flag closeOnce_;
  std::thread worker_;
};

}  // namespace pelmora::publish
