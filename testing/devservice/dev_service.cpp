#include "devservice/dev_service.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "devservice/state_file.h"
#include "fakeservice/api_state.h"
#include "fakeservice/login_page.h"
#include "fakeservice/object_store.h"
#include "fakeservice/releases.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/replace.h"
#include "platform/utf8_path.h"

namespace pelmora::devservice {

namespace {

namespace fs = std::filesystem;

// All three files sit directly in the data directory; statePath, infoPath and lockDataDir join
// these names to it.
constexpr const char* stateFileName = "api-state.json";
constexpr const char* infoFileName = "service-info.txt";
constexpr const char* lockFileName = "lock";

// Reads cannot change the state, uploaded bytes go to disk by themselves,
// and upload tasks live in the store, outside the saved state; everything
// else may.
bool mayChangeState(const fakeservice::RecordedRequest& request) {
  // For example, a POST to "/r2/..." or to a path ending in "/upload-url" returns false and skips
  // the save, while a POST or DELETE to any other path returns true.
  if (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") return false;
  return request.path.rfind("/r2/", 0) != 0 && !request.path.ends_with("/upload-url");
}

// Sixteen random bytes, each written as two hex digits after "pmt_", give a 36-character token.
// When the random source fails, Start fails instead of going on without a token.
sdkerrors::Result<std::string> newProjectToken() {
  std::uint8_t bytes[16];
  if (auto err = platform::RandomBytes(bytes)) {
    return sdkerrors::Wrapf(err, "no random bytes for a project token: {}", err);
  }
  std::string token = "pmt_";
  for (std::uint8_t byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

// The first project that a project token publishes to.
std::optional<ReadyProject> projectWithToken(const nlohmann::json& snapshot) {
  // A missing "projects" or "projectTokens" key reads as empty, so a fresh snapshot yields nothing
  // and settleProject makes a project. Otherwise the first token of the first project that has any
  // wins, in snapshot order.
  for (const auto& project : snapshot.value("projects", nlohmann::json::array())) {
    auto tokens = project.value("projectTokens", std::vector<std::string>{});
    if (!tokens.empty()) return ReadyProject{project.value("slug", ""), tokens.front()};
  }
  return std::nullopt;
}

// A new data directory is the owner's alone: its state holds tokens.
sdkerrors::Error createDataDir(const std::string& dir) {
  // create_directories returns true only when it made the directory, so only a new directory is
  // narrowed to owner-only and an existing one keeps its mode. Both calls share `failure`, so
  // either one's error is reported as a create error. The is_directory check rejects a path that
  // already exists as a file.
  const auto native = platform::PathFromUTF8(dir);
  std::error_code failure;
  if (fs::create_directories(native, failure)) fs::permissions(native, fs::perms::owner_all, failure);
  if (failure) return sdkerrors::Errorf("create {}: {}", dir, failure.message());
  if (!fs::is_directory(native, failure)) return sdkerrors::Errorf("{} is not a directory", dir);
  return {};
}

// An exclusive lock on the data directory.
sdkerrors::Result<std::unique_ptr<platform::FileLock>> lockDataDir(const std::string& dir) {
  // A failed TryLock passes through as its own error. A successful call that holds no lock,
  // meaning someone else has it, becomes the "in use" message.
  auto lock = platform::FileLock::TryLock(platform::JoinPath(dir, lockFileName));
  if (lock && !*lock) return sdkerrors::Errorf("{} is in use by another pelmora-dev-service", dir);
  return lock;
}

}  // namespace

DevService::DevService(std::string dataDir, std::unique_ptr<platform::FileLock> lock)
    : dataDir_(std::move(dataDir)), lock_(std::move(lock)) {}

// Whoever needs the last save's outcome calls Stop first (main does); here it
// can only be dropped.
DevService::~DevService() { (void)Stop(); }

sdkerrors::Result<std::unique_ptr<DevService>> DevService::Start(const Options& options, std::ostream& requestLog) {
  std::error_code failure;
  // Made absolute before anything uses it, so DataDir(), the lock and the printed info all name
  // the same directory.
  std::string dataDir = platform::UTF8FromPath(fs::absolute(platform::PathFromUTF8(options.dataDir), failure));
  if (failure) return sdkerrors::Errorf("resolve {}: {}", options.dataDir, failure.message());
  if (auto err = createDataDir(dataDir)) return err;
  auto lock = lockDataDir(dataDir);
  if (!lock) return lock.error();

  std::unique_ptr<DevService> dev(new DevService(std::move(dataDir), std::move(*lock)));
  // The state file is read before any port is opened, so a state that cannot be loaded stops the
  // start before anything is served.
  auto saved = ReadState(dev->statePath());
  if (!saved) return saved.error();
  (void)platform::RemoveFile(dev->infoPath());
  // Restoring has to wait until listen has built the service, because api_ only exists from then
  // on.
  if (auto err = dev->listen(options, requestLog)) return err;
  if (*saved) {
    if (auto err = dev->restore(**saved)) return err;
  }
  dev->service_->Login().SignInAs(DevUserEmail, DevUserName);
  // settleProject may add a project and a token, so the save that follows writes them. Only after
  // that does saving_ let requests save, and any request served before that point is not saved.
  if (auto err = dev->settleProject()) return err;
  if (auto err = dev->save()) return err;
  dev->saving_ = true;
  // The info file is written last, so it appears only when every step above has succeeded.
  if (auto err = platform::ReplaceContents(dev->infoPath(), dev->Info())) return err;
  return dev;
}

std::string DevService::Info() const {
  return fmt::format("Base URL: {}\nProject: {}\nProject token: {}\n", BaseURL(), project_.slug, project_.token);
}

sdkerrors::Error DevService::Stop() {
  // A second call finds service_ empty and returns no error. This is what lets the destructor call
  // Stop after main already has.
  if (!service_) return {};
  // Catches up on a save that failed earlier.
  sdkerrors::Error saved = saving_ ? save() : sdkerrors::Error();
  // Requests still in flight finish first, each saving its own change.
  service_.reset();
  // From here on, saveAfter does nothing and api_ points at nothing.
  saving_ = false;
  api_ = nullptr;
  (void)platform::RemoveFile(infoPath());
  return saved;
}

sdkerrors::Error DevService::listen(const Options& options, std::ostream& requestLog) {
  fakeservice::Options serviceOptions;
  serviceOptions.port = options.port;
  // ParseOptions accepts a certificate only together with a key, so both paths are set here.
  if (!options.tlsCertificate.empty()) {
    serviceOptions.tls =
        fakeservice::TLSFiles{platform::PathFromUTF8(options.tlsCertificate), platform::PathFromUTF8(options.tlsKey)};
    // Certificates name hosts; Schannel, for one, checks no IP address.
    serviceOptions.urlHost = "localhost";
  }
  serviceOptions.dataDir = platform::PathFromUTF8(dataDir_);
  serviceOptions.requestLog = &requestLog;
  serviceOptions.latency = options.latency;
  serviceOptions.storeLatency = options.storeLatency;
  // The callback runs on the service's request threads and uses `this`, so the DevService must
  // outlive service_. Stop and the destructor make sure of that by resetting service_ first.
  serviceOptions.afterRequest = [this](const fakeservice::RecordedRequest& request) { saveAfter(request); };
  try {
    service_ = std::make_unique<fakeservice::FakeService>(std::move(serviceOptions));
  } catch (const std::exception& failure) {
    // Any exception from building the service, such as a port already taken, is reported as a
    // failure to serve on the requested port.
    return sdkerrors::Errorf("cannot serve on 127.0.0.1 port {}: {}", options.port, failure.what());
  }
  api_ = &service_->API();
  if (options.partMiB > 0) {
    fakeservice::StoreOptions store;
    // Shifting by 20 turns MiB into bytes, so 8 gives 8388608. Setting singleLimit equal to
    // partSize means a file up to one part goes up in a single request.
    store.partSize = std::int64_t{options.partMiB} << 20;
    store.singleLimit = store.partSize;
    service_->Store().Configure(store);
  }
  // Releases are published in the order given, and the first one that cannot be offered fails the
  // start.
  for (const auto& release : options.releases) {
    try {
      service_->Downloads().Publish(release.version, release.platform, platform::PathFromUTF8(release.file));
    } catch (const std::exception& failure) {
      return sdkerrors::Errorf("cannot offer {} as release {}: {}", release.file, release.version, failure.what());
    }
  }
  if (!options.releaseFolder.empty()) {
    std::error_code failure;
    // Made absolute so the folder stays the same one however the process's working directory is
    // later used.
    fs::path folder = fs::absolute(platform::PathFromUTF8(options.releaseFolder), failure);
    if (failure) return sdkerrors::Errorf("resolve {}: {}", options.releaseFolder, failure.message());
    service_->Downloads().ServeFolder(folder);
  }
  return {};
}

sdkerrors::Error DevService::restore(const nlohmann::json& state) {
  try {
    // A snapshot whose shape Restore cannot take throws here. That exception becomes an error that
    // names the state file and tells the user to move it away.
    api_->Restore(state);
  } catch (const std::exception& failure) {
    return sdkerrors::Errorf("{} cannot be loaded ({}); move it away to start afresh", statePath(),
                             failure.what());
  }
  return {};
}

sdkerrors::Error DevService::settleProject() {
  // Reusing a project that already has a token keeps the printed token the same across restarts.
  if (auto existing = projectWithToken(api_->Snapshot())) {
    project_ = *existing;
    return {};
  }
  auto token = newProjectToken();
  if (!token) return token.error();
  fakeservice::ProjectSeed seed;
  seed.owner = DevUserEmail;
  seed.name = "demo";
  seed.description = "The sample project of the local stand-in";
  seed.category = "tool";
  // The new project's slug is read back from the service rather than assumed from the seed's name.
  const std::string id = api_->AddProject(seed);
  api_->AddProjectToken(id, *token);
  project_ = ReadyProject{api_->Project(id)->slug, *token};
  return {};
}

void DevService::saveAfter(const fakeservice::RecordedRequest& request) {
  if (!saving_ || !mayChangeState(request)) return;
  // A failed save is only reported, and the service keeps running; the next successful save, or
  // Stop, writes the whole state again.
  if (auto err = save()) std::cerr << "pelmora-dev-service: state not saved: " << err.Message() << std::endl;
}

// The snapshot is taken under the lock, so the last file written is always
// the newest state.
sdkerrors::Error DevService::save() {
  std::lock_guard lock(saveMu_);
  // The dump is indented by two spaces and replaces invalid UTF-8 instead of throwing, so a stray
  // byte in a stored value cannot stop saving.
  std::string state = api_->Snapshot().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return platform::ReplaceContents(statePath(), state);
}

std::string DevService::statePath() const { return platform::JoinPath(dataDir_, stateFileName); }

std::string DevService::infoPath() const { return platform::JoinPath(dataDir_, infoFileName); }

}  // namespace pelmora::devservice
