/*
 * Test helpers for the upgrade tests: a temporary directory, whole-file reads and writes, a shell
 * script that stands in for a release, scoped environment variables, and Installation.
 * Installation ties a fake download service to an install directory holding a 1.0.16 program, a
 * staging directory for published assets, and a Service whose resolveExecutable points at that
 * program. Tests publish or tamper with releases through it, call Upgrade, and then inspect the
 * directory through Untouched, AssetDownloads and DownloadRan.
 */
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeservice/fake_service.h"
#include "fakeservice/releases.h"
#include "update/service.h"

namespace pelmora::update::testing {

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-update-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX inside the buffer, so on success pattern holds the created
    // path; on failure the constructor throws.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Parent directories are created first, and the mode is set after writing, so the file gets
// exactly this mode whatever the process umask.
inline void WriteFile(const std::filesystem::path& path, const std::string& content,
                      std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  std::filesystem::permissions(path, mode);
}

// A shell program that answers any call by printing `version` (and exiting
// with `exitCode`); when run, it also leaves a file "ran" beside itself.
inline std::string VersionScript(const std::string& version, int exitCode = 0) {
  // The script touches "ran" in its own directory before printing; for an update file created
  // beside the program, that is the directory DownloadRan checks. The version is echoed inside
  // single quotes.
  return "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\necho '" + version + "'\nexit " + std::to_string(exitCode) + "\n";
}

// Names in `directory` that start with `prefix`.
inline std::vector<std::string> FilesStartingWith(const std::filesystem::path& directory, const std::string& prefix) {
  std::vector<std::string> names;
  // Only the directory's direct entries are listed, not the contents of its subdirectories.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// Sets variables for one test and restores the earlier values at its end.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    // Restoring in reverse order means that when one name was set twice, the value from before the
    // first Set is the one left in place.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  // An empty value unsets the variable.
  void Set(const std::string& name, const std::string& value) {
    const char* earlier = getenv(name.c_str());
    // A variable that was absent is saved as nullopt, so the destructor unsets it instead of
    // setting it to an empty value.
    saved_.emplace_back(name, earlier ? std::optional<std::string>(earlier) : std::nullopt);
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The configuration sees only `home` and the variables set afterwards.
inline void IsolateConfiguration(ScopedEnvironment& environment, const std::filesystem::path& home) {
  environment.Set("HOME", home.string());
  // Each listed variable, under both prefixes, is unset by passing an empty value.
  for (const char* suffix : {"URL", "API_URL", "TOKEN", "DEBUG", "NO_LOG"}) {
    environment.Set(std::string("PELMORA_") + suffix, "");
    environment.Set(std::string("DOVREL_") + suffix, "");
  }
}

// The installed program is plain text, not a script; Untouched compares the executable against it.
inline constexpr const char* installedContent = "installed program 1.0.16\n";
inline constexpr const char* platformKey = "linux-amd64";

// One installation of version 1.0.16 at <dir>/pelmora and a service that
// publishes releases for it.
struct Installation {
  // The service is built with a 10-second timeout for linux/amd64 at version 1.0.16.
  // resolveExecutable is replaced, so Run works on this file instead of the running test binary.
  Installation() {
    WriteFile(Executable(), installedContent, std::filesystem::perms(0755));
    service = NewService(std::chrono::seconds(10), "linux", "amd64", "1.0.16");
    service.resolveExecutable = [path = Executable()]() -> sdkerrors::Result<std::filesystem::path> { return path; };
  }

  std::filesystem::path Executable() const { return installDir / "pelmora"; }

  // The program is staged as staging/<version>/pelmora and published under linux-amd64; with
  // latest false it is reachable only by its version.
  fakeservice::ReleaseAsset Publish(const std::string& version, const std::string& program, bool latest = true) {
    auto source = staging / version / "pelmora";
    WriteFile(source, program);
    return fake.Downloads().Publish(version, platformKey, source, latest);
  }

  // Changes the published asset's entry in the manifests of "latest" and of `version`.
  void TamperAsset(const std::string& version, const std::function<void(nlohmann::json&)>& tamper) {
    // Both manifests are edited because Run reads "latest" when nothing is requested and the
    // version's own manifest when it is.
    for (const std::string& release : {std::string("latest"), version}) {
      auto manifest = fake.Downloads().Manifest(release);
      tamper(manifest["assets"][platformKey]);
      fake.Downloads().SetManifest(release, manifest);
    }
  }

  std::pair<Result, sdkerrors::Error> Upgrade(const std::string& requested = "", bool checkOnly = false,
                                             const ctx::Context& context = ctx::Context()) {
    return Run(service, context, fake.BaseURL(), requested, checkOnly);
  }

  size_t AssetDownloads() {
    auto served = fake.Downloads().Served();
    // Asset paths end in "/pelmora" while manifest paths end in manifest.json, so only asset
    // downloads are counted.
    return std::count_if(served.begin(), served.end(), [](const std::string& path) { return path.ends_with("/pelmora"); });
  }

  bool Untouched() {
    // Both conditions must hold: the executable keeps its original content and no update file is
    // left beside it.
    return ReadFile(Executable()) == installedContent && FilesStartingWith(installDir.path(), ".pelmora-update-").empty();
  }
  bool DownloadRan() const { return std::filesystem::exists(installDir / "ran"); }

  fakeservice::FakeService fake;
  TempDir installDir;
  TempDir staging;
  Service service;
};

}  // namespace pelmora::update::testing
