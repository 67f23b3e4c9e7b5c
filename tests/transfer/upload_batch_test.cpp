/*
 * Runs UploadBatch end to end against the fake service. It checks input validation before any
 * request, identifiers in input order, per-file events and digests, and limits on PUTs, files in
 * flight and threads. It also checks that cancellation aborts every opened task. BatchTest writes
 * pattern files into the temporary directory and collects progress reports per file index, while
 * scripted store faults and recorded actions let each test steer the engine and inspect what it
 * sent. Several checks compare task_id values with init request_id values, so they rely on the
 * fake service using the request ID as the task ID.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "sdkerrors/values.h"
#include "support/digests.h"
#include "support/files.h"
#include "transfer_fixture.h"

namespace pelmora::transfertest {
namespace {

using transfer::UploadInput;
using transfer::UploadProgress;
using fakeservice::ActionFault;
using fakeservice::PutFault;
using fakeservice::PutFaultAction;
using testsupport::PartsDigest;
using testsupport::PatternBytes;
using testsupport::Sha256Hex;
using testsupport::ReadFile;
using namespace std::chrono_literals;

class BatchTest : public TransferTest {
 protected:
  // Files of the given sizes, named f0.bin, f1.bin, ...
  std::vector<UploadInput> files(const std::vector<std::int64_t>& sizes) {
    std::vector<UploadInput> inputs;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string name = fmt::format("f{}.bin", i);
      // Each file's index is passed as the pattern's second argument, alongside its size.
      inputs.push_back({.Path = writeFile(name, PatternBytes(sizes[i], static_cast<unsigned>(i))),
                        .Name = name,
                        .Version = "1.0",
                        .Site = false});
    }
    return inputs;
  }

  sdkerrors::Result<std::vector<std::string>> upload(const std::vector<UploadInput>& inputs, int concurrency,
                                                     const ctx::Context& ctx = {}) {
    return transfer::UploadBatch(*client_, settings_, ctx, sessionID_, inputs, concurrency,
                                [this](size_t index, const UploadProgress& report) {
                                  // The map is written without a lock. Another test in this file
                                  // checks that the engine never makes these calls concurrently.
                                  reports_[index].push_back(report);
                                });
  }

  std::string requestIDOf(const std::string& name) {
    for (const auto& init : Actions("init")) {
      // The first init that names the file wins, and retried inits of a file share its request ID.
      // An empty string means the file never opened.
      if (init.value("filename", "") == name) return init.value("request_id", "");
    }
    return "";
  }

  std::vector<std::string> abortedTasks() {
    std::vector<std::string> ids;
    for (const auto& abort : Actions("abort")) ids.push_back(abort.value("task_id", ""));
    // Sorted so that std::includes and equality with sorted request IDs can be used.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::map<size_t, std::vector<UploadProgress>> reports_;
};

TEST_F(BatchTest, RefusesConcurrencyOutsideOneToEightBeforeOpeningAnything) {
  // The file does not exist, so an engine that checked files first would report that instead of
  // the concurrency.
  std::vector<UploadInput> missing = {{.Path = (dir_.Path() / "gone.bin").string(), .Name = "gone.bin", .Version = "1", .Site = false}};
  // 0 is not among these values: elsewhere in this file it is accepted and runs with a concurrency
  // of 4.
  for (int concurrency : {9, -1, 100}) {
    auto ids = upload(missing, concurrency);
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().Message(), "upload concurrency must be between 1 and 8");
  }
  // An empty action name matches every recorded action.
  EXPECT_TRUE(Actions("").empty());
}

TEST_F(BatchTest, EmptyListSendsNothing) {
  auto ids = upload({}, 4);
  ASSERT_TRUE(ids) << ids.error().Message();
  EXPECT_TRUE(ids->empty());
  EXPECT_TRUE(Actions("").empty());
}

TEST_F(BatchTest, MissingFileIsReportedBeforeAnyInit) {
  auto inputs = files({10, 10, 10});
  // Only the middle file is missing, and the error must be the system's own message for that path.
  inputs[1].Path = (dir_.Path() / "gone.bin").string();
  auto ids = upload(inputs, 4);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().Message(), MissingFileError(inputs[1].Path));
  EXPECT_TRUE(Actions("init").empty());
}

TEST_F(BatchTest, IdentifiersComeBackInInputOrder) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  // The first file has many parts and finishes last.
  auto inputs = files({12 * testPartSize, 100, testPartSize + 1, 7});
  // Twelve parts against small files at concurrency 4 means the first file ends last, yet its ID
  // still comes first.
  auto ids = upload(inputs, 4);
  ASSERT_TRUE(ids) << ids.error().Message();
  ASSERT_EQ(ids->size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].Name);
    auto task = service_.Store().Task((*ids)[i]);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->name, inputs[i].Name);
    EXPECT_EQ(task->status, "completed");
    EXPECT_EQ(ReadFile(service_.Store().ObjectPath((*ids)[i])), ReadFile(inputs[i].Path));
  }
}

TEST_F(BatchTest, ObserverHearsEachFileStartItsRetriesAndItsEnd) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  // The first PUT of part 2 is answered 503 SlowDown. The engine retries it and reports that retry
  // as attempt 1.
  service_.Store().ScriptPut({.part = 2, .action = PutFaultAction::Reply, .status = 503, .code = "SlowDown"});
  auto inputs = files({3 * testPartSize, 5});
  std::mutex mu;
  // Files open ahead of each other, so only each file's own order is fixed.
  std::map<size_t, std::vector<std::string>> heard;
  std::map<size_t, transfer::UploadedFile> done;
  settings_.Events = {
      .FileStarted = [&](size_t index) { std::lock_guard lock(mu); heard[index].push_back("start"); },
      .PartRetried =
          [&](size_t index, int part, int attempt, const std::string& reason) {
            std::lock_guard lock(mu);
            heard[index].push_back(fmt::format("retry part {} attempt {}: {}", part, attempt, reason));
          },
      .FileDone =
          [&](size_t index, const transfer::UploadedFile& file) {
            std::lock_guard lock(mu);
            heard[index].push_back("done");
            done[index] = file;
          },
  };
  auto ids = upload(inputs, 1);
  ASSERT_TRUE(ids) << ids.error().Message();
  // The retry is reported with its part, its attempt number and the store's status and code.
  EXPECT_EQ(heard[0], (std::vector<std::string>{"start", "retry part 2 attempt 1: HTTP 503 (SlowDown)", "done"}));
  EXPECT_EQ(heard[1], (std::vector<std::string>{"start", "done"}));
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(done[i].TaskID, (*ids)[i]);
    EXPECT_EQ(done[i].Bytes, static_cast<std::int64_t>(std::filesystem::file_size(inputs[i].Path)));
    EXPECT_EQ(done[i].Sha256, "") << "no digest unless asked for";
  }
}

TEST_F(BatchTest, DigestsComeFromTheBytesOfTheAttemptTheStoreKept) {
  const std::int64_t singleLimit = 2 * testPartSize;
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = singleLimit, .urlLifetime = 900s});
  // The first attempts of part 2 and of the single PUT lose their bodies half way.
  service_.Store().ScriptPut({.part = 2, .action = PutFaultAction::DropMidBody});
  service_.Store().ScriptPut({.part = 1, .action = PutFaultAction::DropMidBody});
  // The first file is exactly the single limit and goes in one PUT, the second needs four parts,
  // and the empty file one PUT. With the two dropped bodies sent again, that makes eight PUTs.
  auto inputs = files({singleLimit, 3 * testPartSize + 5, 0});
  std::mutex mu;
  std::map<size_t, transfer::UploadedFile> done;
  settings_.Digests = true;
  settings_.Events.FileDone = [&](size_t index, const transfer::UploadedFile& file) {
    std::lock_guard lock(mu);
    done[index] = file;
  };
  auto ids = upload(inputs, 1);
  ASSERT_TRUE(ids) << ids.error().Message();
  EXPECT_EQ(service_.Store().Puts().size(), 1u + 4u + 1u + 2u) << "two PUTs went twice";
  // A single-PUT file carries the plain SHA-256 and part size 0. A multipart file carries the
  // digest of its part digests and the part size used.
  EXPECT_EQ(done[0].Sha256, Sha256Hex(ReadFile(inputs[0].Path)));
  EXPECT_EQ(done[0].PartSize, 0);
  EXPECT_EQ(done[1].Sha256, PartsDigest(ReadFile(inputs[1].Path), testPartSize));
  EXPECT_EQ(done[1].PartSize, testPartSize);
  EXPECT_EQ(done[2].Sha256, Sha256Hex(""));
}

TEST_F(BatchTest, AFileTheServiceAlreadyHeldIsHashedFromDisk) {
  // The init reply is edited to say completed, so the engine sends no PUT and has no sent bytes to
  // digest.
  service_.Store().ScriptAction({.action = "init", .edit = [](nlohmann::json& reply) { reply["status"] = "completed"; }});
  auto inputs = files({3 * testPartSize});
  transfer::UploadedFile done;
  settings_.Digests = true;
  settings_.Events.FileDone = [&](size_t, const transfer::UploadedFile& file) { done = file; };
  auto ids = upload(inputs, 1);
  ASSERT_TRUE(ids) << ids.error().Message();
  EXPECT_TRUE(service_.Store().Puts().empty());
  EXPECT_EQ(done.Sha256, Sha256Hex(ReadFile(inputs[0].Path)));
  // The file is hashed whole from disk, so its part size is 0 even though it is larger than the
  // single limit.
  EXPECT_EQ(done.PartSize, 0);
}

struct limitCase {
  int concurrency;
  int expected;
};

TEST_F(BatchTest, ConcurrencyBoundsFilesAndPUTsInFlight) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  // A concurrency of 0 takes the default, which this case expects to be 4.
  for (limitCase c : {limitCase{2, 2}, limitCase{0, 4}}) {
    SCOPED_TRACE(c.concurrency);
    service_.Store().ResetPeak();
    // The first PUTs are held until the limit is in flight, and a while
    // longer, so the client has every chance to exceed it.
    service_.Store().ScriptPut(
        {.action = PutFaultAction::Gather, .delay = 30ms, .times = c.expected, .inFlight = c.expected});
    // Actions build up across iterations, so only those recorded after this point are counted.
    size_t actionsBefore = Actions("").size();
    auto ids = upload(files({3 * testPartSize, 2 * testPartSize, 3 * testPartSize, testPartSize, 4 * testPartSize,
                             2 * testPartSize}),
                      c.concurrency);
    EXPECT_TRUE(ids) << ids.error().Message();
    // The peak must equal the limit exactly: Gather makes sure it is reached, and the engine must
    // not go past it.
    EXPECT_EQ(service_.Store().PeakPutsInFlight(), c.expected);
    int inFlight = 0;
    int peak = 0;
    auto actions = Actions("");
    for (size_t i = actionsBefore; i < actions.size(); ++i) {
      std::string name = actions[i].value("action", "");
      // Read in recorded order, an init opens a file and any complete closes one.
      if (name == "init") peak = std::max(peak, ++inFlight);
      if (name == "complete") --inFlight;
    }
    // As many as there are file workers: those transferring, twice as many
    // opened ahead, and twice as many confirming.
    EXPECT_LE(peak, 5 * c.expected) << "files in flight";
  }
}

TEST_F(BatchTest, FirstFailureCancelsAndAbortsTheOthersAndStartsNoMore) {
  // Files 0 and 1 are stuck sending when file 2 turns out broken; files
  // opened ahead are stuck too, and no file ever gives its place up.
  service_.Store().ScriptPut({.action = PutFaultAction::Stall, .times = -1});
  // Every init passes through this edit, but only f2's is held and changed.
  service_.Store().ScriptAction({.action = "init",
                                 .edit =
                                     [this](nlohmann::json& reply) {
                                       std::string key = reply.value("storage_key", "");
                                       if (!key.ends_with("/f2.bin")) return;
                                       // Files 0 and 1 have their inits answered and are sending.
                                       while (service_.Store().PutsInFlight() < 2) std::this_thread::sleep_for(1ms);
                                       // 99 parts for a 100-byte file is a count the engine
                                       // rejects as "invalid upload part count".
                                       reply["part_count"] = 99;
                                     },
                                 .times = -1});
  // Twelve 100-byte files at concurrency 3, so later files queue behind the stalled ones.
  auto ids = upload(files(std::vector<std::int64_t>(12, 100)), 3);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().Message(), "invalid upload part count");

  EXPECT_EQ(requestIDOf("f11.bin"), "") << "the last file never starts";
  std::vector<std::string> started;
  for (const auto& init : Actions("init")) started.push_back(init.value("request_id", ""));
  std::sort(started.begin(), started.end());
  // At least the three files up to f2 sent an init.
  EXPECT_GE(started.size(), 3u);
  // A file that took its index as the batch was cancelled may abort a task it never opened.
  auto aborted = abortedTasks();
  EXPECT_TRUE(std::includes(aborted.begin(), aborted.end(), started.begin(), started.end()))
      << "files opened ahead are aborted too";
}

TEST_F(BatchTest, InterruptDuringTransferAbortsEveryTask) {
  service_.Store().ScriptPut({.action = PutFaultAction::Stall, .times = -1});
  // The cause is an InterruptedError, which the batch's error must match through Is.
  auto [runCtx, interrupt] = ctx::WithCancel(ctx::Context());
  auto interrupted = sdkerrors::Make<sdkerrors::InterruptedError>("interrupt");
  std::thread watcher([&] {
    while (service_.Store().PutsInFlight() < 2) std::this_thread::sleep_for(1ms);
    interrupt(interrupted);
  });
  auto ids = upload(files({100, 100}), 2, runCtx);
  watcher.join();

  ASSERT_FALSE(ids);
  EXPECT_TRUE(ids.error().Is(interrupted)) << ids.error().Message();
  std::vector<std::string> started = {requestIDOf("f0.bin"), requestIDOf("f1.bin")};
  std::sort(started.begin(), started.end());
  EXPECT_EQ(abortedTasks(), started) << "aborts go out on their own context";
}

TEST_F(BatchTest, ProgressCallsNeverOverlapAndEndCompleted) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  auto inputs = files({4 * testPartSize, 3 * testPartSize + 5, 2 * testPartSize, 5 * testPartSize});
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  std::map<size_t, UploadProgress> last;
  auto ids = transfer::UploadBatch(*client_, settings_, ctx::Context(), sessionID_, inputs, 4, [&](size_t index, const UploadProgress& report) {
    // exchange sets the flag and returns its old value, so a call that enters before the previous
    // one has left counts as an overlap. The 50 us pause widens that window.
    if (inside.exchange(true)) ++overlaps;
    std::this_thread::sleep_for(50us);
    last[index] = report;
    inside = false;
  });
  ASSERT_TRUE(ids) << ids.error().Message();
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(last.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(last[i].Phase, "completed");
    EXPECT_EQ(last[i].UploadedBytes, static_cast<std::int64_t>(std::filesystem::file_size(inputs[i].Path)));
    EXPECT_EQ(last[i].TotalBytes, last[i].UploadedBytes);
  }
}

// Starts the engine's threads and counts those whose work has not returned;
// the n-th start, when given, is refused as the system refuses a thread
// over its limits.
class CountingStarter {
 public:
  // A count of 0 never matches, because the first start already counts as 1.
  explicit CountingStarter(int refused = 0) : refused_(refused) {}

  transfer::ThreadStarter Starter() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mu_);
      // The throw happens under the lock and before live_ grows, so a refused start leaves Live
      // unchanged.
      if (++starts_ == refused_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      peak_ = std::max(peak_, ++live_);
      // live_ falls only after work returns, so Live counts threads whose work is still running,
      // not threads that are unjoined.
      return std::thread([this, work = std::move(work)] {
        work();
        std::lock_guard ended(mu_);
        --live_;
      });
    };
  }

  int Live() {
    std::lock_guard lock(mu_);
    return live_;
  }
  int Peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  int refused_;
  int starts_ = 0;
  int live_ = 0;
  int peak_ = 0;
};

TEST_F(BatchTest, ThreadsStayBoundedByTheConcurrencyWhateverTheFilesAndParts) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  std::vector<std::int64_t> sizes(24, 6 * testPartSize);
  auto inputs = files(sizes);
  for (int concurrency : {1, 8}) {
    SCOPED_TRACE(concurrency);
    CountingStarter threads;
    settings_.StartThread = threads.Starter();
    auto ids = upload(inputs, concurrency);
    ASSERT_TRUE(ids) << ids.error().Message();
    // Concurrency 1 peaks at 1 + 5 = 6 threads. Concurrency 8 peaks at 8 + min(24, 40) = 32,
    // capped by the 24 files.
    EXPECT_EQ(threads.Peak(), concurrency + std::min(24, 5 * concurrency))
        << "the transfer workers and the file workers, five per unit of concurrency at the most";
    EXPECT_EQ(threads.Live(), 0) << "every thread's work is over when the batch returns";
  }
}

TEST_F(BatchTest, RefusedThreadFailsTheBatchBeforeAnyFileStarts) {
  // The first transfer worker, the first file worker, the last file worker.
  for (int refused : {1, 5, 9}) {
    SCOPED_TRACE(refused);
    CountingStarter threads(refused);
    settings_.StartThread = threads.Starter();
    // At concurrency 4 with five files there are 4 transfer workers, started 1 to 4, and 5 file
    // workers, started 5 to 9.
    auto ids = upload(files({100, 2 * testPartSize, 100, 100, 100}), 4);
    ASSERT_FALSE(ids);
    // The system's text for the refusal follows the engine's own words.
    EXPECT_EQ(ids.error().Message(), "cannot start an upload thread: Resource temporarily unavailable");
    EXPECT_TRUE(Actions("init").empty());
    EXPECT_EQ(threads.Live(), 0) << "every started thread has ended";
  }
}

TEST_F(BatchTest, CancelledWhileEveryTransferWorkerIsBusySendsNothingMore) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  // Every PUT stalls, so the single transfer worker stays busy with the first file's first part.
  service_.Store().ScriptPut({.action = PutFaultAction::Stall, .times = -1});
  auto [runCtx, interrupt] = ctx::WithCancel(ctx::Context());
  auto interrupted = sdkerrors::Make<sdkerrors::InterruptedError>("interrupt");
  std::thread watcher([&] {
    while (service_.Store().PutsInFlight() < 1) std::this_thread::sleep_for(1ms);
    interrupt(interrupted);
  });
  // Two three-part files at concurrency 1. The watcher interrupts as soon as the first PUT is in
  // flight.
  auto ids = upload(files({3 * testPartSize, 3 * testPartSize}), 1, runCtx);
  watcher.join();

  ASSERT_FALSE(ids);
  EXPECT_TRUE(ids.error().Is(interrupted)) << ids.error().Message();
  EXPECT_EQ(Puts().size(), 1u);
  // The first file signed its three parts in one request; the other waited
  // for room under the batch's cap of signed parts, and the interrupt came first.
  const auto signing = Actions("parts");
  ASSERT_EQ(signing.size(), 1u);
  EXPECT_EQ(signing[0].at("part_numbers").size(), 3u);
}

TEST_F(BatchTest, NextFilesOpenWhileAFileIsSigned) {
  // The first file's signing waits for two more files to open; an engine
  // that opens one file at a time would keep it waiting until the cap.
  std::atomic<size_t> initsWhileSigning = 0;
  // The first signing request waits up to about five seconds for three inits, then records how
  // many it saw.
  service_.Store().ScriptAction({.action = "parts", .edit = [&](nlohmann::json&) {
                                   for (int i = 0; i < 5000 && Actions("init").size() < 3; ++i) {
                                     std::this_thread::sleep_for(1ms);
                                   }
                                   initsWhileSigning = Actions("init").size();
                                 }});
  auto ids = upload(files({100, 100, 100, 100}), 1);
  ASSERT_TRUE(ids) << ids.error().Message();
  EXPECT_GE(initsWhileSigning.load(), 3u);
  // Opening files ahead does not loosen the PUT limit of concurrency 1.
  EXPECT_LE(service_.Store().PeakPutsInFlight(), 1);
}

TEST_F(BatchTest, FirstBusyAnswerStopsRunningAheadForTheRestOfTheBatch) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  // The first inits are busy, so whichever file goes on has heard it.
  service_.Store().ScriptAction({.action = "init", .status = 409, .code = "UPLOAD_BUSY", .times = 3});
  // The first three inits are answered 409 UPLOAD_BUSY, and each file retries under the same
  // request ID.
  auto ids = upload(files(std::vector<std::int64_t>(8, 3 * testPartSize)), 1);
  ASSERT_TRUE(ids) << ids.error().Message();

  for (const auto& request : Actions("parts")) {
    EXPECT_EQ(request.at("part_numbers").size(), 1u) << "each part signed as it starts";
  }
  // The files that opened before the answer aside, each opens only once
  // the one before it is confirmed.
  std::set<std::string> opened;
  std::set<std::string> open;
  for (const auto& action : Actions("")) {
    // A complete is handled before the init check, so the file it closes is no longer open when
    // the next file opens.
    if (action.value("action", "") == "complete") open.erase(action.value("task_id", ""));
    if (action.value("action", "") != "init") continue;
    std::string id = action.value("request_id", "");
    // A repeated request ID is a retried init of a file that is already counted.
    if (!opened.insert(id).second) continue;
    // The first three files may have opened side by side before the busy answer. From the fourth
    // file on, none may open while another is open.
    if (opened.size() > 3) {
      EXPECT_TRUE(open.empty()) << "file " << opened.size() << " opened beside another";
    }
    open.insert(id);
  }
}

TEST(SleepWithContextTest, EndsEarlyWithTheCause) {
  ctx::Context background;
  // Without a cancellation, a short sleep ends with no error.
  EXPECT_FALSE(transfer::sleepWithContext(background, std::chrono::milliseconds(1)));
  auto [sleepCtx, cancel] = ctx::WithCancel(background);
  sdkerrors::Error interrupt = sdkerrors::Make<sdkerrors::InterruptedError>("interrupt");
  // The cancel may land before or during the sleep; the test expects the cause to be returned
  // either way.
  std::thread canceller([&, cancelRef = &cancel] { (*cancelRef)(interrupt); });
  sdkerrors::Error err = transfer::sleepWithContext(sleepCtx, std::chrono::hours(1));
  canceller.join();
  EXPECT_TRUE(err.Is(interrupt));

  auto [plainCtx, plainCancel] = ctx::WithCancel(background);
  // Cancelled without a cause, the sleep reports the plain cancellation error.
  plainCancel();
  EXPECT_EQ(transfer::sleepWithContext(plainCtx, std::chrono::hours(1)), ctx::Canceled());
}

}  // namespace
}  // namespace pelmora::transfertest
