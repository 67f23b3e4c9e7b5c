/*
 * Tests ServeFolder: a release folder's manifest is served as "latest" and as the version it
 * names, and its files are served under that version. The signature file is written after
 * ServeFolder is called, which shows the folder is read again at each request.
 */
#include "fakeservice/releases.h"

#include <httplib.h>

#include <string>

#include <gtest/gtest.h>

#include "fakeservice/fake_service.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmora::fakeservice {
namespace {

TEST(ReleasesTest, AFolderIsServedAsTheLatestReleaseAndAsItsVersion) {
  testsupport::TempDir dist;
  // The trailing newline is part of the expected body, so the manifest must be served byte for
  // byte.
  const std::string manifest = R"({"schemaVersion": 1, "version": "2.0.0"})" "\n";
  testsupport::WriteFile(dist / "manifest.json", manifest);
  testsupport::WriteFile(dist / "pelmora-2.0.0-linux-amd64", "program");
  FakeService service;
  service.Downloads().ServeFolder(dist.Path());
  // Written after the service started: read at each request.
  testsupport::WriteFile(dist / "manifest.json.sig", "signature");

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // Another version gets 404 for both its manifest and the file, a missing file gets 404, and a
  // ".." segment gets 404.
  const Case cases[] = {
      {"latest/manifest.json", 200, manifest},
      {"2.0.0/manifest.json", 200, manifest},
      {"latest/manifest.json.sig", 200, "signature"},
      {"2.0.0/pelmora-2.0.0-linux-amd64", 200, "program"},
      {"1.0.0/manifest.json", 404, ""},
      {"1.0.0/pelmora-2.0.0-linux-amd64", 404, ""},
      {"2.0.0/missing", 404, ""},
      {"2.0.0/..", 404, ""},
  };
  httplib::Client client(service.BaseURL());
  for (const auto& c : cases) {
    auto reply = client.Get("/api/downloads/pelmora-cli/" + c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
    // Bodies are checked only for the 200 cases.
    if (c.status == 200) {
      EXPECT_EQ(reply->body, c.body) << c.path;
    }
  }
}

}  // namespace
}  // namespace pelmora::fakeservice
