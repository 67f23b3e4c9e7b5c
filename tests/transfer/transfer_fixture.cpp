#include "transfer_fixture.h"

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
    return ctx.Done() ? ctx.Cause() : sdkerrors::Error();
  };
  transfer::Settings settings{.RetrySleep = recordSleep};
  if (maxRetries != 0) settings.MaxRetries = maxRetries;
  if (stallTimeout != client::Duration::zero()) settings.StallTimeout = stallTimeout;
  return settings;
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
