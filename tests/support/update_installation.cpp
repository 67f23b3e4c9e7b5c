#include "support/update_installation.h"

#include <algorithm>

#include "support/files.h"

namespace pelmora::testsupport {

std::string VersionScript(const std::string& version, int exitCode) {
  return "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\necho '" + version + "'\nexit " + std::to_string(exitCode) + "\n";
}

Installation::Installation(fakeservice::Options serviceOptions) : fake(std::move(serviceOptions)) {
  WriteFile(Executable(), installedContent, std::filesystem::perms(0755));
  service = update::NewService(std::chrono::seconds(10), "linux", "amd64", "1.0.16");
  service.resolveExecutable = [path = Executable()]() -> sdkerrors::Result<std::filesystem::path> { return path; };
}

fakeservice::ReleaseAsset Installation::Publish(const std::string& version, const std::string& program, bool latest) {
  auto source = staging / version / "pelmora";
  WriteFile(source, program);
  return fake.Downloads().Publish(version, platformKey, source, latest);
}

void Installation::TamperAsset(const std::string& version, const std::function<void(nlohmann::json&)>& tamper) {
  for (const std::string& release : {std::string("latest"), version}) {
    auto manifest = fake.Downloads().Manifest(release);
    tamper(manifest["assets"][platformKey]);
    fake.Downloads().SetManifest(release, manifest);
  }
}

std::pair<update::Result, sdkerrors::Error> Installation::Upgrade(const std::string& requested, bool checkOnly,
                                                                  const ctx::Context& context) {
  return update::Run(service, context, fake.BaseURL(), requested, checkOnly);
}

size_t Installation::AssetDownloads() {
  auto served = fake.Downloads().Served();
  return std::count_if(served.begin(), served.end(), [](const std::string& path) { return path.ends_with("/pelmora"); });
}

bool Installation::Untouched() {
  return ReadFile(Executable()) == installedContent && FilesStartingWith(installDir.Path(), ".pelmora-update-").empty();
}

}  // namespace pelmora::testsupport
