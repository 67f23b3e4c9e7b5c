// The demo's flow end to end: the real pelmora binary publishes to the real
// pelmora-dev-service binary over loopback, and what was published is fetched
// back, also after the stand-in restarted.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/certificates.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "standin_fixture.h"

namespace pelmora::demotest {
namespace {

namespace fs = std::filesystem;
using testsupport::Process;
using testsupport::ProcessResult;
using testsupport::WriteFile;
using testsupport::WritePatternFile;

// Three parts of the stand-in's 8 MiB, the last one short.
constexpr size_t multipartSize = (17u << 20) + 123;

// Compares two files a block at a time.
bool sameBytes(const fs::path& a, const fs::path& b) {
  // Sizes are compared first, so a shorter file cannot pass by matching a prefix.
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  std::vector<char> leftBlock(1 << 16), rightBlock(1 << 16);
  while (left && right) {
    left.read(leftBlock.data(), static_cast<std::streamsize>(leftBlock.size()));
    right.read(rightBlock.data(), static_cast<std::streamsize>(rightBlock.size()));
    // gcount limits the comparison to the bytes actually read, so the short last block is checked
    // too. With equal sizes both streams reach the end together and the loop stops.
    if (left.gcount() != right.gcount() ||
        !std::equal(leftBlock.begin(), leftBlock.begin() + left.gcount(), rightBlock.begin())) {
      return false;
    }
  }
  return true;
}

// Splits "http://host:port/path?query" into the origin and the rest.
std::pair<std::string, std::string> splitURL(const std::string& url) {
  auto pathStart = url.find('/', url.find("://") + 3);
  return {url.substr(0, pathStart), url.substr(pathStart)};
}

// GETs `url` into `into`, streaming; the status, or -1 without an answer.
// An https peer must chain to the authority in `trusted`.
int fetch(const std::string& url, const fs::path& into, const fs::path& trusted = {}) {
  auto [origin, path] = splitURL(url);
  // httplib picks plain HTTP or TLS from the origin's scheme.
  httplib::Client client(origin);
  if (!trusted.empty()) {
    client.set_ca_cert_path(trusted.string());
    client.enable_server_certificate_verification(true);
  }
  // The file is truncated on every call, so a path reused across fetches holds only the latest
  // body.
  std::ofstream out(into, std::ios::binary);
  // Each chunk is written as it arrives, and returning true keeps the download going. With no
  // reply at all, such as a refused connection or a rejected certificate, the function returns -1.
  auto reply = client.Get(path, [&](const char* data, size_t length) {
    out.write(data, static_cast<std::streamsize>(length));
    return true;
  });
  return reply ? reply->status : -1;
}

// What a browser does with the login URL: loads the page and follows its
// redirect to pelmora's loopback callback.
int followLogin(const std::string& loginURL) {
  auto [serviceOrigin, pagePath] = splitURL(loginURL);
  auto page = httplib::Client(serviceOrigin).Get(pagePath);
  // The login page must answer with 302. Its Location header names the loopback callback that the
  // waiting pelmora login serves, and the callback's status is what the caller checks.
  if (!page || page->status != 302) return -1;
  auto [loopbackOrigin, callbackPath] = splitURL(page->get_header_value("Location"));
  auto callback = httplib::Client(loopbackOrigin).Get(callbackPath);
  return callback ? callback->status : -1;
}

// The values of the "[pelmora] <label>" lines, in order.
std::vector<std::string> printed(const std::string& output, const std::string& label) {
  std::vector<std::string> values;
  // With multiline, ^ and $ match at every line of the output. The label goes into the pattern
  // unescaped, so it is matched literally only while it holds no regex metacharacters, which is
  // true of every label used here.
  std::regex line("^\\[pelmora\\] " + label + "(.*)$", std::regex::multiline);
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) values.push_back((*it)[1]);
  return values;
}

class DemoTest : public StandInTest {
 protected:
  // Every pelmora run in a test uses this directory as HOME, so the login done by logIn is visible
  // to the commands that follow it.
  void SetUp() override { fs::create_directories(scratch_ / "home"); }

  // Stops it as Ctrl-C would; its exit status.
  static int stop(StandIn& standIn) {
    // main's signal watch turns SIGINT into Stop. main exits 0 only when Stop's last save
    // succeeded, so a 0 here also means the state was written.
    standIn.process->Signal(SIGINT);
    return standIn.process->Wait().exitCode;
  }

  // Logs in through the stand-in's login page, as a browser would.
  void logIn(const StandIn& standIn) {
    Process login({.args = {PELMORA_BINARY, "login", "--no-browser", "--base-url", standIn.baseURL},
                   .env = {{"HOME", (scratch_ / "home").string()}}});
    // The URL is read while pelmora login is still running and waiting for its callback, which
    // followLogin then delivers.
    const auto loginURLs = printed(login.WaitForOutput("\n"), "Open this URL in a browser: ");
    ASSERT_EQ(loginURLs.size(), 1u) << login.Output() << login.Errors();
    EXPECT_EQ(followLogin(loginURLs[0]), 200);
    ASSERT_EQ(login.Wait().exitCode, 0) << login.Errors();
  }

  ProcessResult pelmora(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // The binary is put in front of the arguments, and HOME is always set to the test's home,
    // overriding any HOME the caller passed.
    args.insert(args.begin(), PELMORA_BINARY);
    env["HOME"] = (scratch_ / "home").string();
    return testsupport::RunProcess({.args = args, .env = env});
  }
};


TEST_F(DemoTest, PublishesByTokenAndByLoginAndServesTheBytesBackAlsoAfterARestart) {
  StandIn standIn = start();
  ASSERT_FALSE(standIn.token.empty()) << standIn.process->Output() << standIn.process->Errors();
  EXPECT_TRUE(std::regex_match(standIn.baseURL, std::regex("http://127\\.0\\.0\\.1:[0-9]+")));
  EXPECT_EQ(standIn.project, "demo");

  const fs::path package = scratch_ / "work" / "demo app.bin";
  const fs::path notes = scratch_ / "work" / "notes.txt";
  const fs::path site = scratch_ / "work" / "site";
  WritePatternFile(package, multipartSize);
  WriteFile(notes, "release notes\n");
  WriteFile(site / "index.html", "<!doctype html><title>demo</title><link rel=stylesheet href=assets/site.css>\n");
  WriteFile(site / "assets" / "site.css", "body { margin: 0 }\n");

  // Publishes two files with the project token alone, without any login.
  auto upload = pelmora({"upload", "--base-url", standIn.baseURL, "--token", standIn.token, "--file",
                         package.string(), "--file", notes.string(), "--version", "1.0.0"});
  ASSERT_EQ(upload.exitCode, 0) << upload.out << upload.err;
  const auto downloads = printed(upload.out, "Download URL: ");
  ASSERT_EQ(downloads.size(), 2u) << upload.out;
  // Download URLs follow the order of the --file flags, and the space in the file name is sent as
  // %20.
  EXPECT_EQ(downloads[0], standIn.baseURL + "/api/downloads/demo/1.0.0/demo%20app.bin");

  auto deploy = pelmora({"deploy-site", "--base-url", standIn.baseURL, "--token", standIn.token, "--dir",
                         site.string(), "--version", "1.0.0"});
  ASSERT_EQ(deploy.exitCode, 0) << deploy.out << deploy.err;
  const auto siteURLs = printed(deploy.out, "🌐 ");
  ASSERT_EQ(siteURLs.size(), 1u) << deploy.out;

  // The login page signs in the dev account, whose credentials then publish version 2.0.0 to the
  // same project.
  ASSERT_NO_FATAL_FAILURE(logIn(standIn));
  auto create = pelmora({"project", "version", "create", "demo", "--base-url", standIn.baseURL, "--channel",
                         "package", "--file", package.string(), "--version", "2.0.0"});
  ASSERT_EQ(create.exitCode, 0) << create.out << create.err;
  const auto createdDownloads = printed(create.out, "Download URL: ");
  ASSERT_EQ(createdDownloads.size(), 1u) << create.out;

  const fs::path fetched = scratch_ / "fetched";
  // Each fetch overwrites `fetched` before it is compared.
  EXPECT_EQ(fetch(downloads[0], fetched), 200);
  EXPECT_TRUE(sameBytes(package, fetched)) << "the multi-part package as uploaded";
  EXPECT_EQ(fetch(downloads[1], fetched), 200);
  EXPECT_TRUE(sameBytes(notes, fetched));
  EXPECT_EQ(fetch(createdDownloads[0], fetched), 200);
  EXPECT_TRUE(sameBytes(package, fetched)) << "published by the logged-in user";
  EXPECT_EQ(fetch(siteURLs[0], fetched), 200);
  EXPECT_TRUE(sameBytes(site / "index.html", fetched)) << "the site's root";
  // The site URL ends in "/", so the asset path is appended to it directly.
  EXPECT_EQ(fetch(siteURLs[0] + "assets/site.css", fetched), 200);
  EXPECT_TRUE(sameBytes(site / "assets" / "site.css", fetched));

  ASSERT_EQ(stop(standIn), 0) << standIn.process->Errors();
  EXPECT_NE(standIn.process->Output().find("Stopped; the state is saved in"), std::string::npos);

  // The second start uses the same data directory and loads the state that Stop saved.
  StandIn restarted = start();
  ASSERT_FALSE(restarted.baseURL.empty()) << restarted.process->Output() << restarted.process->Errors();
  // settleProject finds the saved project with its token, so no new token is made.
  EXPECT_EQ(restarted.token, standIn.token) << "the same project token, still valid";
  auto list = pelmora({"project", "version", "list", "demo", "--base-url", restarted.baseURL, "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.out << list.err << "the login survived the restart";
  const auto listed = nlohmann::json::parse(list.out);
  std::vector<std::pair<std::string, std::string>> versions;
  for (const auto& version : listed.at("versions")) {
    versions.emplace_back(version["versionNumber"], version["channel"]["slug"]);
  }
  // Versions are listed newest first, so the three publishes above come back in reverse order.
  EXPECT_EQ(versions, (std::vector<std::pair<std::string, std::string>>{
                          {"2.0.0", "package"}, {"1.0.0", "static-site"}, {"1.0.0", "package"}}));

  // Only the path is reused from before; the host and port come from the restarted base URL.
  EXPECT_EQ(fetch(restarted.baseURL + "/api/downloads/demo/1.0.0/demo%20app.bin", fetched), 200);
  EXPECT_TRUE(sameBytes(package, fetched)) << "the stored file outlives the restart";
  // A fresh upload after the restart shows that the saved token still publishes.
  auto again = pelmora({"upload", "--base-url", restarted.baseURL, "--token", restarted.token, "--file",
                        notes.string(), "--version", "3.0.0"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(stop(restarted), 0) << restarted.process->Errors();
}

TEST_F(DemoTest, AJSONResultADryRunAndAVersionThatExistsAlready) {
  StandIn standIn = start();
  ASSERT_FALSE(standIn.token.empty()) << standIn.process->Output() << standIn.process->Errors();
  const fs::path notes = scratch_ / "work" / "notes.txt";
  WriteFile(notes, "release notes\n");

  auto upload = pelmora({"upload", "--base-url", standIn.baseURL, "--token", standIn.token, "--file",
                         notes.string(), "--version", "1.0.0", "--json"});
  ASSERT_EQ(upload.exitCode, 0) << upload.out << upload.err;
  const auto result = nlohmann::json::parse(upload.out);
  EXPECT_EQ(result["versionNumber"], "1.0.0");
  ASSERT_EQ(result["files"].size(), 1u);
  // "release notes\n" is 13 characters plus the newline, so 14 bytes.
  EXPECT_EQ(result["files"][0]["size"], 14);
  const fs::path fetched = scratch_ / "fetched";
  EXPECT_EQ(fetch(result["files"][0]["downloadUrl"].get<std::string>(), fetched), 200);
  EXPECT_TRUE(sameBytes(notes, fetched));

  ASSERT_NO_FATAL_FAILURE(logIn(standIn));

  const std::vector<std::string> create = {"project", "version", "create", "demo", "--base-url", standIn.baseURL,
                                           "--channel", "package", "--file", notes.string()};
  // Reuses 1.0.0, which the token upload above already published to the package channel, so the
  // logged-in create is refused.
  auto exists = create;
  exists.insert(exists.end(), {"--version", "1.0.0"});
  auto refused = pelmora(exists);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')),
            "[pelmora] version 1.0.0 already exists in the package channel of demo");

  // The dry run prints its plan and exits 0, and the list below shows it published nothing.
  auto dryRun = create;
  dryRun.insert(dryRun.end(), {"--version", "2.0.0", "--dry-run"});
  auto planned = pelmora(dryRun);
  ASSERT_EQ(planned.exitCode, 0) << planned.err;
  EXPECT_EQ(planned.out,
            "[pelmora] Dry run: version 2.0.0 to the package channel; nothing is sent\n"
            "notes.txt  14 B  text/plain; charset=utf-8\n"
            "[pelmora] Total: 1 file, 14 B (14 bytes)\n");
  auto list = pelmora({"project", "version", "list", "demo", "--base-url", standIn.baseURL, "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(nlohmann::json::parse(list.out).at("versions").size(), 1u) << "neither run published";
  EXPECT_EQ(stop(standIn), 0) << standIn.process->Errors();
}

TEST_F(DemoTest, VerifyFetchesWhatWasPublishedBackFromTheStandIn) {
  // With 1 MiB parts, the 2 MiB plus 123 byte file goes up in three parts: 1 MiB, 1 MiB and 123
  // bytes.
  StandIn standIn = start({"--part-mib", "1"});
  ASSERT_FALSE(standIn.token.empty()) << standIn.process->Output() << standIn.process->Errors();
  const fs::path package = scratch_ / "work" / "demo app.bin";
  const fs::path site = scratch_ / "work" / "site";
  WritePatternFile(package, (2u << 20) + 123);
  WriteFile(site / "index.html", "<!doctype html><title>demo</title>\n");
  WriteFile(site / "assets" / "site v2.css", "body { margin: 0 }\n");

  auto upload = pelmora({"upload", "--base-url", standIn.baseURL, "--token", standIn.token, "--file",
                         package.string(), "--version", "1.0.0", "--verify"});
  ASSERT_EQ(upload.exitCode, 0) << upload.out << upload.err;
  // The expected size text is how pelmora itself formats 2097275 bytes.
  EXPECT_NE(upload.out.find("\nVerified 1 files (2.0 MB)\n"), std::string::npos) << upload.out;
  auto deploy = pelmora({"deploy-site", "--base-url", standIn.baseURL, "--token", standIn.token, "--dir",
                         site.string(), "--version", "1.0.0", "--verify", "--json"});
  ASSERT_EQ(deploy.exitCode, 0) << deploy.out << deploy.err;
  // Two files are verified: index.html and the stylesheet whose name contains a space.
  EXPECT_EQ(nlohmann::json::parse(deploy.out)["verified"]["files"], 2);
  EXPECT_EQ(stop(standIn), 0) << standIn.process->Errors();
}

TEST_F(DemoTest, AnHTTPSStandInTakesUploadsFromAClientThatTrustsItsAuthority) {
  testsupport::TestAuthority authority;
  StandIn standIn = start({"--tls-cert", authority.Localhost().certificate.string(), "--tls-key",
                           authority.Localhost().key.string()});
  ASSERT_FALSE(standIn.token.empty()) << standIn.process->Output() << standIn.process->Errors();
  // With a certificate given, listen names the service localhost instead of 127.0.0.1.
  EXPECT_TRUE(std::regex_match(standIn.baseURL, std::regex("https://localhost:[0-9]+")));

  const fs::path package = scratch_ / "work" / "app.bin";
  WritePatternFile(package, multipartSize);
  auto upload = pelmora({"upload", "--base-url", standIn.baseURL, "--token", standIn.token, "--file",
                         package.string(), "--version", "1.0.0"},
                        {{"SSL_CERT_FILE", authority.BundleFile().string()}});
  ASSERT_EQ(upload.exitCode, 0) << upload.out << upload.err;
  const auto downloads = printed(upload.out, "Download URL: ");
  ASSERT_EQ(downloads.size(), 1u) << upload.out;
  const fs::path fetched = scratch_ / "fetched";
  // fetch checks the server's certificate against the same bundle, so this download also goes over
  // verified TLS.
  EXPECT_EQ(fetch(downloads[0], fetched, authority.BundleFile()), 200);
  EXPECT_TRUE(sameBytes(package, fetched));
  EXPECT_EQ(stop(standIn), 0) << standIn.process->Errors();
}

}  // namespace
}  // namespace pelmora::demotest
