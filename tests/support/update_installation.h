#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "fakeservice/fake_service.h"
#include "fakeservice/releases.h"
#include "support/temp_dir.h"
#include "update/service.h"

namespace pelmora::testsupport {

inline constexpr const char* installedContent = "installed program 1.0.16\n";
inline constexpr const char* platformKey = "linux-amd64";

// A shell program that answers any call by printing `version` (and exiting
// with `exitCode`); when run, it also leaves a file "ran" beside itself.
std::string VersionScript(const std::string& version, int exitCode = 0);

// One installation of version 1.0.16 at <dir>/pelmora and a fake service
// that publishes releases for it.
struct Installation {
  // The update service's transport reads the environment's certificate
  // authorities here.
  explicit Installation(fakeservice::Options serviceOptions = {});

  std::filesystem::path Executable() const { return installDir / "pelmora"; }

  fakeservice::ReleaseAsset Publish(const std::string& version, const std::string& program, bool latest = true);
  // Changes the published asset's entry in the manifests of "latest" and of `version`.
  void TamperAsset(const std::string& version, const std::function<void(nlohmann::json&)>& tamper);

  std::pair<update::Result, sdkerrors::Error> Upgrade(const std::string& requested = "", bool checkOnly = false,
                                                      const ctx::Context& context = ctx::Context());

  size_t AssetDownloads();
  // The installed program is as it was and no update file is left beside it.
  bool Untouched();
  bool DownloadRan() const { return std::filesystem::exists(installDir / "ran"); }

  fakeservice::FakeService fake;
  TempDir installDir;
  TempDir staging;
  update::Service service;
};

}  // namespace pelmora::testsupport
