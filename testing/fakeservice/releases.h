#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace pelmora::fakeservice {

class FakeService;

// What a release manifest says about one platform's executable.
struct ReleaseAsset {
  std::string url;
  std::string sha256;  // lower-case hex
  std::int64_t size = 0;
};

// Client releases under /api/downloads/pelmora-cli/: one manifest per release
// name ("latest" or a version) at <name>/manifest.json, its signature where
// one was set at <name>/manifest.json.sig, and the published
// files at <version>/<platform key>/<file name>.
class Releases {
 public:
  explicit Releases(FakeService& service);
  void Mount(httplib::Server& server);

  // Publishes a copy of `file` as the `platformKey` executable of `version`
  // and writes that release's manifest; with `latest`, "latest" names it too.
  ReleaseAsset Publish(const std::string& version, const std::string& platformKey,
                       const std::filesystem::path& file, bool latest = true);

  // The manifest served for `release`, as JSON; null when there is none.
  nlohmann::json Manifest(const std::string& release) const;
  // Serves `body` verbatim as the manifest of `release` (broken ones too).
  void SetManifestBody(const std::string& release, std::string body);
  void SetManifest(const std::string& release, const nlohmann::json& manifest);
  // Serves `signature` as <release>/manifest.json.sig.
  void SetSignature(const std::string& release, std::string signature);
  // Serves the release that `folder` holds, as scripts/release writes it:
  // its manifest.json (and .sig) as "latest" and as the version it names,
  // and its files at <version>/<file name>. Read afresh at each request, so
  // a release written later is served as it stands; it takes precedence
  // over published releases.
  void ServeFolder(std::filesystem::path folder);

  // The paths this area answered (scripted faults aside), in order. Each is
  // recorded before its reply is sent, so a client that has the reply finds
  // its request here.
  std::vector<std::string> Served() const;

 private:
  FakeService& service_;
  std::filesystem::path root_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> manifests_;  // release name -> body
  std::map<std::string, std::string> signatures_;  // release name -> bytes
  std::vector<std::string> served_;
  std::filesystem::path folder_;
};

}  // namespace pelmora::fakeservice
