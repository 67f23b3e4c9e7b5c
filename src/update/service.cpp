#include "update/service.h"

#include <array>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/escape.h"
#include "platform/crypto.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "platform/utf8_path.h"
#include "text/hex.h"
#include "text/json_members.h"
#include "text/quote.h"
#include "text/url.h"
#include "update/update_file.h"
#include "update/version.h"

namespace pelmora::update {

namespace {

using sdkerrors::Error;

constexpr std::size_t manifestLimit = 1 << 20;
// The largest release asset accepted. The download lands beside the program
// before it is verified, so a manifest must not be able to fill that disk.
constexpr std::int64_t assetSizeLimit = std::int64_t{512} << 20;
constexpr std::string_view latestRelease = "latest";

using ByteSink = std::function<Error(std::string_view)>;

// How a GET ended: the final status, a failure of the transfer itself, and
// a failure reported by the sink (which stops the transfer).
struct GetOutcome {
  long status = 0;
  Error transportError;
  Error sinkError;
};

// Passes the body of a 200 reply to the sink; any other reply stops at once.
class SinkReceiver final : public http::Receiver {
 public:
  explicit SinkReceiver(const ByteSink& sink) : sink_(sink) {}

  bool Body(int status, std::string_view bytes) override {
    if (status != 200) return false;
    sinkError = sink_(bytes);
    return !sinkError;
  }

  Error sinkError;

 private:
  const ByteSink& sink_;
};

GetOutcome streamGet(const Service& service, const ctx::Context& context, const std::string& url,
                     const ByteSink& sink) {
  auto limited = ctx::WithTimeout(context, service.requestTimeout);
  SinkReceiver receiver(sink);
  http::Outcome sent =
      service.transport->Acquire()->Send(limited.context, http::Request{.URL = url, .FollowRedirects = true}, receiver);
  Error transportError = sent.Err;
  // A network or TLS failure says where it happened, as the API client's
  // do, and like them keeps a password in the URL to itself.
  if (sent.Err.Find<http::TransportError>()) {
    transportError = sdkerrors::Wrapf(sent.Err, "GET {}: {}", text::QuotedURL(url), sent.Err);
  }
  // A redirect that could not be followed (too many of them, say) is no
  // answer: its failure is what the user needs to read, not its status.
  bool redirectFailed = sent.Err && sent.Status >= 300 && sent.Status < 400;
  return GetOutcome{.status = redirectFailed ? 0 : sent.Status, .transportError = transportError,
                    .sinkError = receiver.sinkError};
}

std::string trimRight(std::string_view text, char unwanted) {
  while (text.ends_with(unwanted)) text.remove_suffix(1);
  return std::string(text);
}

bool equalIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(left[i])) != std::tolower(static_cast<unsigned char>(right[i]))) {
      return false;
    }
  }
  return true;
}

Error checkAssetMetadata(const std::string& sha256, std::int64_t size) {
  if (size <= 0 || sha256.size() != 64) return sdkerrors::New("release manifest contains invalid asset metadata");
  if (size > assetSizeLimit) {
    return sdkerrors::Errorf("release manifest asset size {} is over the limit of {} bytes", size, assetSizeLimit);
  }
  return {};
}

constexpr const char* signatureRefused = "release manifest signature does not verify";

// With a release key, a manifest counts only when its exact bytes carry the
// key's signature, so a compromised host alone cannot choose the next program.
Error checkManifestSignature(const Service& service, const ctx::Context& context, const std::string& manifestURL,
                             const std::string& manifest) {
  if (service.releasePublicKey.empty()) return {};
  std::string signature;
  ByteSink collect = [&signature](std::string_view bytes) -> Error {
    if (signature.size() + bytes.size() > platform::ed25519SignatureSize) return sdkerrors::New("too long");
    signature.append(bytes);
    return {};
  };
  auto outcome = streamGet(service, context, manifestURL + ".sig", collect);
  if (outcome.status != 200 && outcome.status != 0) {
    return sdkerrors::Errorf("{}: download manifest.json.sig: HTTP {}", signatureRefused, outcome.status);
  }
  // Too long to be a signature: the transfer was stopped on purpose.
  if (outcome.sinkError) return sdkerrors::New(signatureRefused);
  if (outcome.transportError) {
    return sdkerrors::Wrapf(outcome.transportError, "{}: download manifest.json.sig: {}", signatureRefused,
                            outcome.transportError);
  }
  auto verified = platform::VerifyEd25519(service.releasePublicKey, manifest, signature);
  if (!verified) return sdkerrors::Wrapf(verified.error(), "{}: {}", signatureRefused, verified.error());
  if (!*verified) return sdkerrors::New(signatureRefused);
  return {};
}

// Whether the manifest's release should be installed over the running one.
sdkerrors::Result<bool> updateApplies(const Service& service, const Manifest& manifest, const std::string& release) {
  // A named release is installed whenever it differs, so going back works.
  if (release != latestRelease) return manifest.Version != service.currentVersion;
  auto order = compareVersions(manifest.Version, service.currentVersion);
  if (!order) return order.error();
  return *order > 0;
}

// "latest" unless a version is named.
std::string releaseName(std::string_view requestedVersion) {
  std::string release = text::TrimSpace(requestedVersion);
  return release.empty() ? std::string(latestRelease) : release;
}

// Replaced behind the package manager's back, a program it installed would
// show as modified to it and be overwritten silently by its next upgrade.
Error checkNotPackaged(const Service& service, const std::filesystem::path& executable) {
  const std::string path = platform::UTF8FromPath(executable);
  auto package = platform::InstallingPackage(path, service.packageFileLists);
  if (!package) {
    return sdkerrors::Wrapf(package.error(), "find the package that installed {}: {}", path, package.error());
  }
  if (package->empty()) return {};
  return sdkerrors::Errorf(
      "{} belongs to the Debian package {}: upgrade that package with apt or dpkg instead, so that dpkg keeps "
      "track of its files",
      path, text::Quote(*package));
}

// Downloads, verifies and hands the asset to the replacement; fills the
// installation fields of `result` on success.
Error install(const Service& service, const ctx::Context& context, const Manifest& manifest, Result& result) {
  std::string platformKey = service.platformOS + "-" + service.platformArch;
  auto asset = manifest.Assets.find(platformKey);
  if (asset == manifest.Assets.end()) {
    return sdkerrors::Errorf("release {} does not support {}", manifest.Version, platformKey);
  }
  if (auto err = checkAssetMetadata(asset->second.SHA256, asset->second.Size)) return err;

  auto executable = service.resolveExecutable();
  if (!executable) return sdkerrors::Wrapf(executable.error(), "resolve current executable: {}", executable.error());
  if (auto err = checkNotPackaged(service, *executable)) return err;
  auto file = UpdateFile::Create(executable->parent_path());
  if (!file) {
    return sdkerrors::Wrapf(file.error(), "create update beside {}: {}", platform::UTF8FromPath(*executable),
                            file.error());
  }
  UpdateFile& download = **file;

  auto writeChunk = [&download](std::string_view bytes) -> Error {
    if (auto err = download.Write(bytes)) return sdkerrors::Wrapf(err, "write downloaded update: {}", err);
    return {};
  };
  if (auto err = downloadAsset(service, context, asset->second.URL, asset->second.SHA256, asset->second.Size,
                               writeChunk)) {
    return err;
  }
  if (auto err = download.Sync()) return sdkerrors::Wrapf(err, "sync downloaded update: {}", err);
  if (auto err = download.Close()) return sdkerrors::Wrapf(err, "close downloaded update: {}", err);
  if (auto err = download.MakeExecutable()) return sdkerrors::Wrapf(err, "make downloaded update executable: {}", err);

  auto reported = service.executableVersion(context, download.Path());
  if (!reported) return sdkerrors::Wrapf(reported.error(), "verify downloaded executable: {}", reported.error());
  if (*reported != manifest.Version) {
    return sdkerrors::Errorf("downloaded executable reports version {}, expected {}", text::Quote(*reported),
                             text::Quote(manifest.Version));
  }

  auto finishesAfterExit = service.replaceExecutable(*executable, download.Path(), manifest.Version);
  if (!finishesAfterExit) {
    return sdkerrors::Wrapf(finishesAfterExit.error(), "replace current executable: {}", finishesAfterExit.error());
  }
  // The file now belongs to the replacement: renamed into place, or left
  // for the script that finishes the swap after this process exits.
  download.Keep();
  result.Installed = true;
  result.FinishesAfterExit = *finishesAfterExit;
  return {};
}

}  // namespace

Service NewService(std::chrono::milliseconds requestTimeout, std::string platformOS, std::string platformArch,
                   std::string currentVersion, std::shared_ptr<http::Transport> transport) {
  return Service{
      .transport = transport ? std::move(transport) : std::make_shared<http::Transport>(),
      .requestTimeout = requestTimeout,
      .platformOS = std::move(platformOS),
      .platformArch = std::move(platformArch),
      .currentVersion = std::move(currentVersion),
      .resolveExecutable = resolvedExecutablePath,
      .executableVersion = [](const ctx::Context& context,
                              const std::filesystem::path& path) { return binaryVersion(context, path); },
      .replaceExecutable = replaceExecutable,
      .packageFileLists = platform::PackageFileLists(),
      .releasePublicKey = {},
  };
}

sdkerrors::Result<Manifest> decodeManifest(const std::string& body) {
  auto parsed = text::ParseJSON(body, false);
  if (!parsed) return parsed.error();
  try {
    const nlohmann::json& document = *parsed;
    if (!document.is_object()) throw std::invalid_argument("manifest must be a JSON object");
    Manifest manifest;
    text::ReadMember(document, "schemaVersion", manifest.SchemaVersion);
    text::ReadMember(document, "version", manifest.Version);
    if (auto assets = document.find("assets"); assets != document.end() && !assets->is_null()) {
      if (!assets->is_object()) throw std::invalid_argument("assets must be an object");
      for (const auto& [key, value] : assets->items()) {
        if (!value.is_object()) throw std::invalid_argument(fmt::format("asset {} must be an object", key));
        Asset asset;
        auto form = text::Form("asset", {"url", "sha256", "size"}, std::tie(asset.URL, asset.SHA256, asset.Size));
        text::ReadMembers(value, form);
        manifest.Assets[key] = asset;
      }
    }
    return manifest;
  } catch (const nlohmann::json::exception& failure) {
    return sdkerrors::New(text::JSONFailure(failure));
  } catch (const std::invalid_argument& failure) {
    return sdkerrors::New(failure.what());
  }
}

sdkerrors::Result<Manifest> fetchManifest(const Service& service, const ctx::Context& context,
                                          std::string_view apiBaseURL, std::string_view requestedVersion) {
  std::string release = releaseName(requestedVersion);
  std::string url =
      trimRight(apiBaseURL, '/') + "/api/downloads/pelmora-cli/" + client::PathEscape(release) + "/manifest.json";

  std::string body;
  ByteSink collect = [&body](std::string_view bytes) -> Error {
    if (body.size() + bytes.size() > manifestLimit) {
      return sdkerrors::Errorf("release manifest is larger than {} bytes", manifestLimit);
    }
    body.append(bytes);
    return {};
  };
  auto outcome = streamGet(service, context, url, collect);
  if (outcome.sinkError) return sdkerrors::Wrapf(outcome.sinkError, "decode release manifest: {}", outcome.sinkError);
  if (outcome.status != 200 && outcome.status != 0) {
    return sdkerrors::Errorf("download release manifest: HTTP {}", outcome.status);
  }
  if (outcome.transportError) {
    return sdkerrors::Wrapf(outcome.transportError, "download release manifest: {}", outcome.transportError);
  }

  if (auto err = checkManifestSignature(service, context, url, body)) return err;

  auto manifest = decodeManifest(body);
  if (!manifest) return sdkerrors::Wrapf(manifest.error(), "decode release manifest: {}", manifest.error());
  if (manifest->SchemaVersion != 1) return sdkerrors::Errorf("unsupported release manifest schema {}", manifest->SchemaVersion);
  if (text::TrimSpace(manifest->Version).empty()) return sdkerrors::New("release manifest has no version");
  if (release != latestRelease && manifest->Version != release) {
    return sdkerrors::Errorf("release manifest reports version {}, expected {}", text::Quote(manifest->Version),
                             text::Quote(release));
  }
  return manifest;
}

Error downloadAsset(const Service& service, const ctx::Context& context, const std::string& url,
                    const std::string& sha256, std::int64_t size, const ByteSink& sink) {
  if (auto err = checkAssetMetadata(sha256, size)) return err;

  // One byte more than announced is read, so a longer body shows as such.
  const auto expected = static_cast<std::uint64_t>(size);
  std::uint64_t received = 0;
  platform::Sha256 hasher;
  ByteSink hashAndWrite = [&](std::string_view bytes) -> Error {
    bytes = bytes.substr(0, expected + 1 - received);
    received += bytes.size();
    if (received > expected) return sdkerrors::New("longer than the manifest size");
    hasher.Update(bytes);
    return sink(bytes);
  };
  auto outcome = streamGet(service, context, url, hashAndWrite);
  bool overlong = received > expected;
  if (outcome.sinkError && !overlong) return outcome.sinkError;
  if (outcome.status != 200 && outcome.status != 0) return sdkerrors::Errorf("download release asset: HTTP {}", outcome.status);
  if (outcome.transportError && !overlong) {
    // Once a 200 arrived, a failure is one of reading the body.
    if (outcome.status == 200) {
      return sdkerrors::Wrapf(outcome.transportError, "read release asset: {}", outcome.transportError);
    }
    return sdkerrors::Wrapf(outcome.transportError, "download release asset: {}", outcome.transportError);
  }
  if (received != expected) {
    return sdkerrors::Errorf("downloaded asset size {} does not match manifest size {}", received, size);
  }
  if (!equalIgnoringCase(text::Hex(hasher.Finish()), sha256)) {
    return sdkerrors::New("downloaded asset SHA-256 does not match release manifest");
  }
  return {};
}

std::pair<Result, Error> Run(const Service& service, const ctx::Context& context, std::string_view apiBaseURL,
                             std::string_view requestedVersion, bool checkOnly) {
  Result result;
  auto manifest = fetchManifest(service, context, apiBaseURL, requestedVersion);
  if (!manifest) return {result, manifest.error()};
  result.CurrentVersion = service.currentVersion;
  result.LatestVersion = manifest->Version;

  auto applies = updateApplies(service, *manifest, releaseName(requestedVersion));
  if (!applies) return {result, applies.error()};
  result.UpdateAvailable = *applies;
  if (!result.UpdateAvailable || checkOnly) return {result, {}};
  auto err = install(service, context, *manifest, result);
  return {result, err};
}

}  // namespace pelmora::update
