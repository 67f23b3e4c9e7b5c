#include "transfer_fixture.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "fakeservice/api_state.h"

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
  client_ = makeClient(0, client::Duration::zero());
  auto session = client_->CreateUserSession(ctx::Context(), projectID, "package");
  if (!session) throw std::runtime_error("cannot open a session: " + session.error().Message());
  sessionID_ = session->SessionID;
}

std::shared_ptr<client::Client> TransferTest::makeClient(int maxRetries, client::Duration stallTimeout) {
  auto recordSleep = [this](const ctx::Context& ctx, client::Duration duration) -> sdkerrors::Error {
    {
      std::lock_guard lock(sleepsMu_);
      sleeps_.push_back(duration);
    }
    return ctx.Done() ? ctx.Cause() : sdkerrors::Error();
  };
  return client::New(service_.BaseURL(), userToken, nullptr, client::Duration::zero(), stallTimeout, maxRetries,
                     recordSleep);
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

}  // namespace pelmora::transfertest
