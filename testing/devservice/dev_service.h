#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "devservice/options.h"
#include "fakeservice/fake_service.h"
#include "platform/files.h"
#include "sdkerrors/error.h"

namespace pelmora::devservice {

// The account that the login page signs in without asking.
inline constexpr const char* DevUserEmail = "dev@example.com";
inline constexpr const char* DevUserName = "Dev User";

// A project that a project token can publish to right away.
struct ReadyProject {
  std::string slug;
  std::string token;
};

// The fake service run as a local stand-in of the real one. Its state lives
// in the data directory: loaded on start, saved after every request that may
// change it and once more on Stop. One stand-in at a time may use a data
// directory. The base URL, the project and its token are also written to
// "service-info.txt" there while it runs.
class DevService {
 public:
  static sdkerrors::Result<std::unique_ptr<DevService>> Start(const Options& options, std::ostream& requestLog);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  std::string BaseURL() const { return service_->BaseURL(); }
  // Absolute, UTF-8.
  const std::string& DataDir() const { return dataDir_; }
  const ReadyProject& Project() const { return project_; }
  // "Base URL: ...", "Project: ..." and "Project token: ..." lines.
  std::string Info() const;

  // Stops serving, then saves the state a last time.
  sdkerrors::Error Stop();

 private:
  DevService(std::string dataDir, std::unique_ptr<platform::FileLock> lock);
  sdkerrors::Error listen(const Options& options, std::ostream& requestLog);
  sdkerrors::Error restore(const nlohmann::json& state);
  // Picks the project that the printed token publishes to, making one on a fresh start.
  sdkerrors::Error settleProject();
  void saveAfter(const fakeservice::RecordedRequest& request);
  sdkerrors::Error save();
  std::string statePath() const;
  std::string infoPath() const;

  std::string dataDir_;
  // Held while the stand-in runs, so that two of them never write the same state.
  std::unique_ptr<platform::FileLock> lock_;
  std::unique_ptr<fakeservice::FakeService> service_;
  // Stays valid while the service's last requests finish during its
  // destruction, when service_ is already empty.
  fakeservice::APIState* api_ = nullptr;
  ReadyProject project_;
  // Off until the saved state is in place, so an early request cannot
  // overwrite it with an empty one.
  std::atomic<bool> saving_ = false;
  std::mutex saveMu_;
};

}  // namespace pelmora::devservice
