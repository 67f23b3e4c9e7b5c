/*
 * Builds the shared fixture for transfer tests. The constructor seeds the fake service with a
 * user, a project and the store's part settings, then creates a client and opens an upload
 * session, so every test starts with sessionID_ set. The helpers provide engine settings whose
 * retry pauses are recorded instead of slept, stall clocks that jump ahead once the store stalls a
 * PUT, and access to the store's recorded actions and PUTs.
 */
#include "transfer_fixture.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "fakeservice/api_state.h"
#include "platform/files.h"

namespace pelmora::transfertest {

namespace {

const char* const userToken = "user-token";

}  // namespace

TransferTest::TransferTest() {
  service_.API().AddUser("dev@example.com", "Dev User", userToken);
  fakeservice::ProjectSeed seed;
  seed.owner = "dev@example.com";
  seed.name = "demo";
  std::string projectID = service_.API().AddProject(seed);
  // With the single limit equal to the part size, files larger than one part go in parts. Tests
  // that need other limits configure the store again.
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = testPartSize, .urlLifetime = std::chrono::seconds(900)});
  client_ = client::New(service_.BaseURL(), userToken);
  settings_ = makeSettings(0, client::Duration::zero());
  auto session = client_->CreateUserSession(ctx::Context(), projectID, "package");
  if (!session) throw std::runtime_error("cannot open a session: " + session.error().Message());
  sessionID_ = session->SessionID;
}

transfer::Settings TransferTest::makeSettings(int maxRetries, client::Duration stallTimeout) {
  auto recordSleep = [this](const ctx::Context& ctx, client::Duration duration) -> sdkerrors::Error {
    {
      std::lock_guard lock(sleepsMu_);
      sleeps_.push_back(duration);
    }
    // No time passes here; the pause only reports the context's cause once the context has ended.
    return ctx.Done() ? ctx.Cause() : sdkerrors::Error();
  };
  transfer::Settings settings{.RetrySleep = recordSleep};
  if (maxRetries != 0) settings.MaxRetries = maxRetries;
  if (stallTimeout != client::Duration::zero()) settings.StallTimeout = stallTimeout;
  return settings;
}

transfer::StallClockSource TransferTest::StallingStoreClocks() {
  return [this] {
    // Counted when the clock is handed out, so stalls of earlier PUTs never move this clock.
    const int stalledBefore = service_.Store().PutsStalled();
    auto hoursAhead = std::make_shared<std::atomic<int>>(0);
    return http::StallClock([this, stalledBefore, hoursAhead] {
      // Each reading after a new stall adds another hour: the first reads now plus 1 h, the next
      // now plus 2 h.
      if (service_.Store().PutsStalled() > stalledBefore) ++*hoursAhead;
      return std::chrono::steady_clock::now() + std::chrono::hours(hoursAhead->load());
    });
  };
}

transfer::UploadTask TransferTest::OpenTask(std::int64_t size) {
  static std::atomic<int> next = 0;
  // The counter is shared by every call in the process, so request IDs stay unique. The third
  // call, for example, gives 32 hex digits ending in 3.
  std::string requestID = fmt::format("{:032x}", ++next);
  transfer::UploadTask task;
  nlohmann::json init = {{"action", "init"},  {"request_id", requestID},         {"version_number", "1.0"},
                         {"file_size", size}, {"content_type", "application/zip"}, {"filename", "app.zip"}};
  auto err = transfer::uploadAction(*client_, ctx::Context(), sessionID_, init, client::DecodeInto(task));
  EXPECT_FALSE(err) << err.Message();
  return task;
}

std::string TransferTest::writeFile(const std::string& name, const std::string& bytes) {
  return dir_.Write(name, bytes).string();
}

std::vector<client::Duration> TransferTest::Sleeps() {
  std::lock_guard lock(sleepsMu_);
  return sleeps_;
}

std::vector<nlohmann::json> TransferTest::Actions(const std::string& action) {
  return service_.Store().ActionRequests(action);
}

std::vector<fakeservice::RecordedRequest> TransferTest::Puts() { return service_.Store().Puts(); }

std::string MissingFileError(const std::string& path) {
  auto file = platform::File::OpenRead(path);
  return file ? "" : file.error().Message();
}

}  // namespace pelmora::transfertest
