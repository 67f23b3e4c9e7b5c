#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/transport.h"
#include "ctx/context.h"
#include "sdkerrors/error.h"

namespace pelmora::update {

// One platform's executable in a release manifest.
struct Asset {
  std::string URL;
  std::string SHA256;  // 64 hexadecimal digits, either case
  std::int64_t Size = 0;
};

// The release manifest at <API base>/api/downloads/pelmora-cli/<release>/manifest.json.
struct Manifest {
  std::int64_t SchemaVersion = 0;
  std::string Version;
  std::map<std::string, Asset> Assets;  // by platform key, e.g. "linux-amd64"
};

// What an upgrade run found and did, filled as far as the run got.
struct Result {
  std::string CurrentVersion;
  std::string LatestVersion;
  bool UpdateAvailable = false;
  bool Installed = false;
  // The running executable is swapped only after this process exits.
  bool FinishesAfterExit = false;
};

using ResolveExecutableFunc = std::function<sdkerrors::Result<std::filesystem::path>()>;
using ExecutableVersionFunc =
    std::function<sdkerrors::Result<std::string>(const ctx::Context&, const std::filesystem::path&)>;
// (current executable, verified download, its version) -> whether the swap
// finishes after exit.
using ReplaceExecutableFunc = std::function<sdkerrors::Result<bool>(
    const std::filesystem::path&, const std::filesystem::path&, std::string_view)>;

// The self-update of one run. The installation steps are fields so that they
// can be replaced as a whole.
struct Service {
  std::shared_ptr<http::Transport> transport;
  std::chrono::milliseconds requestTimeout{0};  // total time of each request
  std::string platformOS;
  std::string platformArch;
  std::string currentVersion;
  ResolveExecutableFunc resolveExecutable;
  ExecutableVersionFunc executableVersion;
  ReplaceExecutableFunc replaceExecutable;
  // Where the system's package manager lists the files it installed (see
  // platform::InstallingPackage); a program listed there is not replaced.
  std::string packageFileLists;
  // The Ed25519 key (32 raw bytes) that must have signed the manifest, as
  // <manifest URL>.sig; empty: manifests are taken on HTTPS alone.
  std::string releasePublicKey;
};

// A service for the running program: the platform is given as the release
// platform key's two halves; installation uses the real executable. A null
// transport takes a fresh one.
Service NewService(std::chrono::milliseconds requestTimeout, std::string platformOS, std::string platformArch,
                   std::string currentVersion, std::shared_ptr<http::Transport> transport = nullptr);

// Checks for and, unless `checkOnly`, installs the release named by
// `requestedVersion` ("" or "latest": the newest). The download is verified
// by size, SHA-256 and the version it reports before it replaces anything.
// A program that the system's package manager installed is left to it:
// refused before anything is downloaded.
std::pair<Result, sdkerrors::Error> Run(const Service& service, const ctx::Context& context,
                                        std::string_view apiBaseURL, std::string_view requestedVersion,
                                        bool checkOnly);

// The manifest in `body`, its members type-checked but not yet validated.
sdkerrors::Result<Manifest> decodeManifest(const std::string& body);

// Fetches and checks the manifest of `requestedVersion` (blank: "latest"),
// and its signature when the service has a release key.
sdkerrors::Result<Manifest> fetchManifest(const Service& service, const ctx::Context& context,
                                          std::string_view apiBaseURL, std::string_view requestedVersion);

// Streams the asset at `url` into `sink`, hashing as it goes, and fails
// unless exactly `size` bytes with the digest `sha256` arrived; the sink
// never gets a byte past `size`. Fails before any request when the size or
// digest cannot be valid or the size is over 512 MiB.
sdkerrors::Error downloadAsset(const Service& service, const ctx::Context& context, const std::string& url,
                               const std::string& sha256, std::int64_t size,
                               const std::function<sdkerrors::Error(std::string_view)>& sink);

// The absolute path of the running executable, symbolic links resolved
// where possible.
sdkerrors::Result<std::filesystem::path> resolvedExecutablePath();

// How long a downloaded program may take to report its version.
inline constexpr std::chrono::seconds versionProbeLimit{30};

// Runs `path --sdk-version` and returns what it printed, trimmed. A program
// that cannot start or exits with a failure is an error, and so is one still
// running after `limit`: it is ended with whatever it started.
sdkerrors::Result<std::string> binaryVersion(const ctx::Context& context, const std::filesystem::path& path,
                                             ctx::Clock::duration limit = versionProbeLimit);

// Swaps the running executable `current` for the verified file `update` of
// release `version`, which takes over the executable's permission bits and
// group.
sdkerrors::Result<bool> replaceExecutable(const std::filesystem::path& current, const std::filesystem::path& update,
                                          std::string_view version);

}  // namespace pelmora::update
