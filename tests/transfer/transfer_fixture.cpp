#include "transfer_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "fakeservice/api_state.h"

namespace pelmora::transfertest {

namespace {

const char* const userToken = "user-token";

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-transfer-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string patternBytes(std::int64_t size, unsigned seed) {
  std::string bytes(static_cast<size_t>(size), '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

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
  auto path = dir_.Path() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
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
