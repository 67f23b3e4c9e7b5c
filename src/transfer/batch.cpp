/*
 * Checks the concurrency and every input, then runs a transfer pool and file workers while the
 * calling thread feeds input indices through a handoff queue. Each worker holds a Pacing place,
 * takes an index, uploads that file on the shared pool and stores its task ID in that index's
 * slot. The first failure cancels the batch context, which stops the feeding and the workers.
 */
#include "transfer/batch.h"

#include <algorithm>
#include <mutex>

#include "transfer/pacing.h"
#include "transfer/part.h"
#include "transfer/task.h"
#include "transfer/workers.h"

namespace pelmora::transfer {

namespace {

constexpr int defaultConcurrency = 4;
constexpr int maxConcurrency = 8;

}  // namespace

sdkerrors::Error sleepWithContext(const ctx::Context& ctx, Duration duration) {
  // A context that has already ended returns its cause at once; otherwise a zero or negative
  // duration returns nothing without waiting.
  if (ctx.Done() || (duration > Duration::zero() && ctx.WaitFor(duration))) return ctx.Cause();
  return {};
}

sdkerrors::Result<int> EffectiveConcurrency(int concurrency) {
  // For example, 0 gives 4 and 8 gives 8, while 9 or -1 fail.
  if (concurrency == 0) return defaultConcurrency;
  if (concurrency < 1 || concurrency > maxConcurrency) {
    return sdkerrors::New("upload concurrency must be between 1 and 8");
  }
  return concurrency;
}

sdkerrors::Result<std::vector<std::string>> UploadBatch(const client::Client& api, const Settings& settings,
                                                        const ctx::Context& ctx, const std::string& sessionID,
                                                        const std::vector<UploadInput>& inputs, int requested,
                                                        const UploadProgressFunc& progress) {
  auto concurrency = EffectiveConcurrency(requested);
  if (!concurrency) return concurrency.error();
  for (const auto& input : inputs) {
    if (auto checked = ValidateUploadFile(input.Path, input.Site); !checked) return checked.error();
  }
  // Concurrency and files are checked before this, so a bad concurrency fails even an empty batch.
  if (inputs.empty()) return std::vector<std::string>{};

  auto [batchCtx, cancelBatch] = ctx::WithCancel(ctx);
  // Only the worker that took an index writes its slot, so the slots need no lock.
  std::vector<std::string> taskIDs(inputs.size());
  std::mutex errorMu;
  sdkerrors::Error firstError;
  std::mutex progressMu;
  HandoffQueue queue;
  Pacing pacing(*concurrency);
  sdkerrors::Error notStarted;
  {
    // Declared first, so its workers outlive the file workers that feed them.
    TransferPool transfers(api);
    WorkerGroup files;
    auto work = [&] {
      for (;;) {
        // A place is taken before the index, so that files are handed out only as they may open.
        OpenFile place(pacing);
        auto index = queue.Take();
        // An index taken as the batch was cancelled is not started.
        if (!index || batchCtx.Done()) return;
        const UploadInput& input = inputs[*index];
        auto fileProgress = [&, i = *index](const UploadProgress& report) {
          std::lock_guard lock(progressMu);
          if (progress) progress(i, report);
        };
        const Observer& events = settings.Events;
        PartRetryFunc retried;
        if (events.PartRetried) {
          retried = [&events, i = *index](int part, int attempt, const std::string& reason) {
            events.PartRetried(i, part, attempt, reason);
          };
        }
        if (events.FileStarted) events.FileStarted(*index);
        auto uploaded = uploadTaskFile(api, settings, batchCtx, sessionID, transfers, pacing, place, fileProgress,
                                       retried, input.Path, input.Name, input.Version, input.Site, input.Listed);
        if (!uploaded) {
          std::lock_guard lock(errorMu);
          // Later failures, often caused by the cancellation this one triggers, are dropped.
          if (!firstError) {
            firstError = uploaded.error();
            cancelBatch();
          }
          return;
        }
        if (events.FileDone) events.FileDone(*index, *uploaded);
        taskIDs[*index] = uploaded->TaskID;
      }
    };
    notStarted = transfers.Start(*concurrency, settings.StartThread);
    // Starts at most one worker per input: with concurrency 4 there are 20 file workers, but 3
    // inputs start only 3.
    std::size_t fileWorkers = std::min(inputs.size(), static_cast<std::size_t>(pacing.FileWorkers()));
    for (std::size_t i = 0; i < fileWorkers && !notStarted; ++i) notStarted = files.Start(settings.StartThread, work);
    for (std::size_t i = 0; i < inputs.size() && !notStarted; ++i) {
      // A failed Put, as on cancellation, leaves the remaining indices unqueued.
      if (!queue.Put(batchCtx, i)) break;
    }
    // Once the queue drains, Take comes back empty and each worker returns.
    queue.Close();
  }
  // A thread that failed to start wins, then the first file error, then the caller's context
  // ending, since cancelBatch runs only with firstError set.
  if (notStarted) return notStarted;
  if (firstError) return firstError;
  if (batchCtx.Done()) return batchCtx.Cause();
  return taskIDs;
}

}  // namespace pelmora::transfer
