// The fake service's published files: downloads and sites, served from the
// object store's disk.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "fakeservice/object_store.h"
#include "fakeservice/releases.h"
#include "http/transport.h"

namespace pelmora::demotest {
namespace {

using fakeservice::StoredArtifact;
using fakeservice::StoredVersion;

// The reply's header lines as sent; httplib's client would decode their escapes.
std::string rawHeaders(const std::string& url) {
  // Keeps each header line exactly as received and discards the body.
  struct Collector final : http::Receiver {
    void Header(std::string_view line) override { headers.append(line); }
    bool Body(int, std::string_view) override { return true; }
    std::string headers;
  } reply;
  http::Transport transport;
  // Sends a HEAD through the project's own transport so the headers arrive exactly as sent,
  // without decoding.
  http::Outcome sent = transport.Acquire()->Send(ctx::Context(), http::Request{.Method = "HEAD", .URL = url}, reply);
  // A transport error returns an empty string, so the caller's find fails instead of matching.
  return sent.Err ? "" : reply.headers;
}

class PublishedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeservice::ProjectSeed seed;
    seed.owner = "dev@example.com";
    seed.name = "demo";
    projectID_ = service_.API().AddProject(seed);
    // A version number with a space and a slash, and a file name with a space, exercise URL
    // decoding on the download path.
    publish("package", "1.0 beta/2", "", {{"app v1.zip", "zip bytes of 1.0 beta/2"}});
    // The quotes in this file name exercise the escaping in Content-Disposition.
    publish("package", "1.0.0", "", {{"app.zip", "0123456789abcdef"}, {"notes \"final\".txt", "notes"}});
    // A static-site version with a nested directory holding its own index.html, plus a non-HTML
    // asset.
    publish("static-site", "1.0.0", "set", {{"index.html", "<h1>home</h1>"},
                                            {"assets/site.css", "h1 { color: red }"},
                                            {"docs/index.html", "<h1>docs</h1>"}});
  }

  // A version whose artifacts are stored objects holding the given bytes.
  void publish(const std::string& channel, const std::string& number, const std::string& siteURL,
               const std::vector<std::pair<std::string, std::string>>& files) {
    StoredVersion version;
    version.projectID = projectID_;
    version.channelSlug = channel;
    version.versionNumber = number;
    version.siteURL = siteURL;
    for (const auto& [filename, bytes] : files) {
      // Each file gets its own task ID (task1, task2, …). Its bytes are written straight to the
      // store's object path, with no upload, so the version points at stored objects.
      std::string taskID = "task" + std::to_string(++tasks_);
      std::ofstream(service_.Store().ObjectPath(taskID), std::ios::binary) << bytes;
      version.artifacts.push_back(StoredArtifact{.uploadTaskID = taskID, .filename = filename});
    }
    service_.API().AddVersion(version);
  }

  httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client(service_.BaseURL());
    return client.Get(target, headers);
  }

  fakeservice::FakeService service_;
  std::string projectID_;
  int tasks_ = 0;
};

TEST_F(PublishedTest, ServesPackagesAndSitesByTheirAddresses) {
  struct ServedCase {
    std::string target;
    int status;
    std::string body;
    std::string contentType;
  };
  // "1.0%20beta%2F2" is one version segment whose escapes decode to "1.0 beta/2". A trailing
  // segment after a file gets 404. A site path ending in a slash is served its index.html.
  const ServedCase cases[] = {
      {"/api/downloads/demo/1.0.0/app.zip", 200, "0123456789abcdef", "application/octet-stream"},
      {"/api/downloads/demo/1.0%20beta%2F2/app%20v1.zip", 200, "zip bytes of 1.0 beta/2", "application/octet-stream"},
      {"/api/downloads/demo/1.0.0/other.zip", 404, "", ""},
      {"/api/downloads/demo/2.0.0/app.zip", 404, "", ""},
      {"/api/downloads/elsewhere/1.0.0/app.zip", 404, "", ""},
      {"/api/downloads/demo/1.0.0/index.html", 404, "", ""},  // a site's file is no download
      {"/api/downloads/demo/1.0.0/app.zip/more", 404, "", ""},
      {"/sites/demo/1.0.0/", 200, "<h1>home</h1>", "text/html; charset=utf-8"},
      {"/sites/demo/1.0.0/index.html", 200, "<h1>home</h1>", "text/html; charset=utf-8"},
      {"/sites/demo/1.0.0/assets/site.css", 200, "h1 { color: red }", "text/css; charset=utf-8"},
      {"/sites/demo/1.0.0/docs/", 200, "<h1>docs</h1>", "text/html; charset=utf-8"},
      {"/sites/demo/1.0.0/missing.html", 404, "404 page not found", "text/plain; charset=utf-8"},
      {"/sites/demo/1.0.0/app.zip", 404, "404 page not found", "text/plain; charset=utf-8"},
      {"/sites/demo/2.0.0/", 404, "404 page not found", "text/plain; charset=utf-8"},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.target);
    auto reply = get(expected.target);
    EXPECT_TRUE(reply);
    if (!reply) continue;
    EXPECT_EQ(reply->status, expected.status);
    // Body and type are compared for successes and for every /sites/ reply, whose 404 has a fixed
    // text body; download 404 bodies are not checked.
    if (expected.status == 200 || expected.target.rfind("/sites/", 0) == 0) {
      EXPECT_EQ(reply->body, expected.body);
      EXPECT_EQ(reply->get_header_value("Content-Type"), expected.contentType);
    }
  }
}

TEST_F(PublishedTest, ADownloadIsAnAttachmentUnderItsOwnNameAndServesRanges) {
  // The filename* form percent-encodes the name, so the space and the quotes appear escaped in the
  // raw header.
  EXPECT_NE(rawHeaders(service_.BaseURL() + "/api/downloads/demo/1.0.0/notes%20%22final%22.txt")
                .find("\r\nContent-Disposition: attachment; filename*=UTF-8''notes%20%22final%22.txt\r\n"),
            std::string::npos);

  // The range is inclusive: bytes 4 to 9 of "0123456789abcdef" are six bytes, "456789", answered
  // with 206.
  auto range = get("/api/downloads/demo/1.0.0/app.zip", {{"Range", "bytes=4-9"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, "456789");
}

TEST_F(PublishedTest, ASiteDirectoryWithoutItsSlashIsRedirectedToIt) {
  // Both the site root and a subdirectory, asked for without a trailing slash, answer 301 to the
  // slashed path.
  for (const auto& [target, location] : {std::pair{"/sites/demo/1.0.0", "/sites/demo/1.0.0/"},
                                         std::pair{"/sites/demo/1.0.0/docs", "/sites/demo/1.0.0/docs/"}}) {
    SCOPED_TRACE(target);
    auto reply = get(target);
    EXPECT_TRUE(reply);
    if (!reply) continue;
    EXPECT_EQ(reply->status, 301);
    EXPECT_EQ(reply->get_header_value("Location"), location);
  }
}

TEST_F(PublishedTest, AnArtifactNamingATaskOutsideTheStoreIsNotServed) {
  // A saved state is a file that could have been edited by hand.
  const std::string escape = "../../outside";
  // The relative task ID resolves outside the store's directory; the artifact names it, and the
  // download must be 404 without that file's content.
  std::ofstream(service_.Store().ObjectPath(escape), std::ios::binary) << "not a published file";
  StoredVersion version;
  version.projectID = projectID_;
  version.channelSlug = "package";
  version.versionNumber = "6.6.6";
  version.artifacts.push_back(StoredArtifact{.uploadTaskID = escape, .filename = "outside"});
  service_.API().AddVersion(version);

  auto reply = get("/api/downloads/demo/6.6.6/outside");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body.find("not a published file"), std::string::npos);
}

TEST_F(PublishedTest, TheClientsOwnReleasesStayWithTheReleaseDownloads) {
  // The client's own releases under /api/downloads/pelmora-cli/ are answered by Downloads(), even
  // though project downloads share the /api/downloads prefix.
  service_.Downloads().SetManifestBody("latest", R"({"version":"9.9.9"})");
  auto reply = get("/api/downloads/pelmora-cli/latest/manifest.json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"version":"9.9.9"})");
}

}  // namespace
}  // namespace pelmora::demotest
