#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ctx/context.h"
#include "sdkerrors/error.h"

namespace pelmora::upload {

// What the reporter needs of the API client.
class statusClient {
 public:
  virtual ~statusClient() = default;
  virtual sdkerrors::Error UpdateStatus(const ctx::Context& context, const std::string& sessionID,
                                        const std::string& status, std::optional<std::int64_t> progress,
                                        std::optional<std::string> errorMessage) = 0;
};

// Turns a stream of progress values offered from transfer threads into a few
// sequential "uploading" updates of one session, sent from a thread of its
// own. Only the newest pending value is kept, nothing that would not raise
// the last value sent is sent, and the first failed update stops it.
class statusReporter {
 public:
  statusReporter(ctx::Context context, statusClient& client, std::string sessionID);
  // Closes the reporter when that has not happened yet.
  ~statusReporter();
  statusReporter(const statusReporter&) = delete;
  statusReporter& operator=(const statusReporter&) = delete;

  // Offers a progress value; never waits for the network. Values of 0 or
  // below, and every value after Close or after a failed update, are ignored.
  void Queue(int progress);

  // Stops accepting values, waits until the pending one (if any) is sent and
  // returns the first failed update. Later calls return the same.
  sdkerrors::Error Close();

 private:
  void run();
  std::optional<int> nextCandidate();

  ctx::Context ctx_;
  statusClient& client_;
  std::string sessionID_;

  std::mutex queueMu_;
  std::condition_variable queued_;
  std::optional<int> pending_;
  bool closed_ = false;
  bool done_ = false;
  sdkerrors::Error resultErr_;

  std::once_flag closeOnce_;
  std::thread worker_;
};

}  // namespace pelmora::upload
