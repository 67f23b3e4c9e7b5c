/*
 * Serves the CLI's releases under /api/downloads/pelmora-cli/ from three sources. The first is
 * manifests and signatures held in memory by release name. The second is a folder set by
 * ServeFolder, whose manifest.json names its version. The third is files that Publish copies into
 * a version/platform tree and whose hashes it merges into that version's manifest. mu_ guards the
 * maps, the folder and served_, to which every route appends the request path.
 */
#include "fakeservice/releases.h"

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

#include "fakeservice/fake_service.h"
#include "platform/crypto.h"
#include "text/hex.h"

namespace pelmora::fakeservice {

namespace {

constexpr const char* downloadsPrefix = "/api/downloads/pelmora-cli/";

std::string fileSHA256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("releases: cannot read " + path.string());
  platform::Sha256 digest;
  std::array<char, 64 * 1024> buffer;
  // The last read is short and fails, but gcount still holds its bytes, so the loop runs once more
  // for them.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    digest.Update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  return text::Hex(digest.Finish());
}

void replyNotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content(R"({"error":"not found"})", "application/json");
}

// Streams the file in chunks, so large executables never sit in memory.
void serveFile(const std::filesystem::path& path, httplib::Response& res) {
  std::error_code error;
  // A missing file gets a 404 before any provider is set.
  auto size = std::filesystem::file_size(path, error);
  if (error) return replyNotFound(res);
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  res.set_content_provider(
      size, "application/octet-stream", [in](size_t offset, size_t length, httplib::DataSink& sink) {
        std::array<char, 64 * 1024> buffer;
        // Each call seeks to its own offset, so any range can be asked for. Reading nothing
        // returns false and ends the reply.
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(buffer.data(), static_cast<std::streamsize>(std::min(length, buffer.size())));
        if (in->gcount() <= 0) return false;
        return sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
      });
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The version a release folder's manifest names; "" when it has none.
std::string folderVersion(const std::filesystem::path& folder) {
  // Parsed without exceptions, so a missing file or bad JSON yields a non-object and therefore "".
  auto manifest = nlohmann::json::parse(readWhole(folder / "manifest.json"), nullptr, false);
  if (!manifest.is_object() || !manifest["version"].is_string()) return {};
  return manifest["version"].get<std::string>();
}

// The route captures hold no "/", so only these segments could climb out of a folder.
bool isDotSegment(const std::string& part) { return part == "." || part == ".."; }

}  // namespace

Releases::Releases(FakeService& service) : service_(service), root_(service.DataDir() / "releases") {}

void Releases::Mount(httplib::Server& server) {
  // A release's manifest or signature, from `stored` by release name.
  auto serveStored = [this](const std::map<std::string, std::string>& stored, const char* fileName,
                            const char* contentType) {
    // stored is captured by reference, and it is one of the member maps. The lock is held for the
    // whole answer.
    return [this, &stored, fileName, contentType](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      served_.push_back(req.path);
      auto release = req.matches[1].str();
      if (!folder_.empty()) {
        // With a folder set, the maps are ignored. "latest" or the folder's own version gets the
        // folder's file, and any other release gets 404.
        if (release != "latest" && release != folderVersion(folder_)) return replyNotFound(res);
        return serveFile(folder_ / fileName, res);
      }
      auto it = stored.find(release);
      if (it == stored.end()) return replyNotFound(res);
      res.set_content(it->second, contentType);
    };
  };
  // Registered before the generic two-segment route, which would also match these paths, because
  // the server takes the first route that matches.
  server.Get(std::string(downloadsPrefix) + "([^/]+)/manifest.json",
             serveStored(manifests_, "manifest.json", "application/json"));
  server.Get(std::string(downloadsPrefix) + "([^/]+)/manifest\\.json\\.sig",
             serveStored(signatures_, "manifest.json.sig", "application/octet-stream"));
  server.Get(std::string(downloadsPrefix) + "([^/]+)/([^/]+)",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::filesystem::path folder;
               {
                 std::lock_guard lock(mu_);
                 served_.push_back(req.path);
                 folder = folder_;
               }
               auto version = req.matches[1].str();
               auto name = req.matches[2].str();
               // Only a folder serves this form, and only for its exact version, not "latest". The
               // folder was copied under the lock, so the file is read without holding it.
               if (folder.empty() || isDotSegment(name) || version != folderVersion(folder)) return replyNotFound(res);
               serveFile(folder / name, res);
             });
  server.Get(std::string(downloadsPrefix) + "([^/]+)/([^/]+)/([^/]+)",
             [this](const httplib::Request& req, httplib::Response& res) {
               {
                 std::lock_guard lock(mu_);
                 served_.push_back(req.path);
               }
               const std::string parts[] = {req.matches[1].str(), req.matches[2].str(), req.matches[3].str()};
               for (const auto& part : parts) {
                 if (isDotSegment(part)) return replyNotFound(res);
               }
               serveFile(root_ / parts[0] / parts[1] / parts[2], res);
             });
}

ReleaseAsset Releases::Publish(const std::string& version, const std::string& platformKey,
                               const std::filesystem::path& file, bool latest) {
  auto name = file.filename().string();
  auto directory = root_ / version / platformKey;
  std::filesystem::create_directories(directory);
  std::filesystem::copy_file(file, directory / name, std::filesystem::copy_options::overwrite_existing);

  ReleaseAsset asset{
      .url = fmt::format("{}{}{}/{}/{}", service_.BaseURL(), downloadsPrefix, version, platformKey, name),
      .sha256 = fileSHA256(directory / name),
      .size = static_cast<std::int64_t>(std::filesystem::file_size(directory / name)),
  };

  std::lock_guard lock(mu_);
  nlohmann::json manifest;
  if (auto it = manifests_.find(version); it != manifests_.end()) {
    manifest = nlohmann::json::parse(it->second, nullptr, false);
  }
  // A stored body that is not a JSON object, as SetManifestBody allows, is replaced by a fresh
  // manifest.
  if (!manifest.is_object()) manifest = {{"schemaVersion", 1}, {"version", version}, {"assets", nlohmann::json::object()}};
  // Publishing the same platform again replaces its entry, and other platforms stay.
  manifest["assets"][platformKey] = {{"url", asset.url}, {"sha256", asset.sha256}, {"size", asset.size}};
  manifests_[version] = manifest.dump();
  // "latest" gets a copy of the text, not a link, so a later Publish of this version with latest
  // false leaves "latest" unchanged.
  if (latest) manifests_["latest"] = manifests_[version];
  return asset;
}

nlohmann::json Releases::Manifest(const std::string& release) const {
  std::lock_guard lock(mu_);
  auto it = manifests_.find(release);
  if (it == manifests_.end()) return nullptr;
  // An unknown release gives null, and a stored body that does not parse gives a discarded value
  // rather than an exception.
  return nlohmann::json::parse(it->second, nullptr, false);
}

void Releases::SetManifestBody(const std::string& release, std::string body) {
  std::lock_guard lock(mu_);
  manifests_[release] = std::move(body);
}

void Releases::SetManifest(const std::string& release, const nlohmann::json& manifest) {
  SetManifestBody(release, manifest.dump());
}

void Releases::SetSignature(const std::string& release, std::string signature) {
  std::lock_guard lock(mu_);
  signatures_[release] = std::move(signature);
}

// An empty path turns folder serving off again.
void Releases::ServeFolder(std::filesystem::path folder) {
  std::lock_guard lock(mu_);
  folder_ = std::move(folder);
}

std::vector<std::string> Releases::Served() const {
  std::lock_guard lock(mu_);
  return served_;
}

}  // namespace pelmora::fakeservice
