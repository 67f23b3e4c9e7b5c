// The real binary publishing over HTTPS: the certificate authorities the
// environment names, a CONNECT proxy, and refusals of peers that fail their
// checks.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "fakeservice/object_store.h"
#include "support/certificates.h"
#include "support/connect_proxy.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using fakeservice::FakeService;
using testsupport::PatternBytes;
using testsupport::ProcessResult;
using testsupport::ServerCertificate;
using testsupport::TestAuthority;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// SetUp's Serve registers this token for demo, and Publish passes it on every run.
const char* const projectToken = "proj-token-1";

// The URLs printed after `prefix` on lines of `out`.
std::vector<std::string> printedURLs(const std::string& out, const std::string& prefix) {
  std::vector<std::string> urls;
  // Only https URLs are captured, so a printed http URL fails the count checks below.
  std::regex line("\\[pelmora\\] " + prefix + "(https://\\S+)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) urls.push_back((*it)[1]);
  return urls;
}

class HTTPSTest : public ::testing::Test {
 protected:
  // A service with `certificate` whose API is at localhost and whose store
  // is at 127.0.0.1, as the API and the store are different hosts.
  std::unique_ptr<FakeService> Serve(const ServerCertificate& certificate) {
    auto service = std::make_unique<FakeService>(fakeservice::Options{
        .tls = fakeservice::TLSFiles{certificate.certificate, certificate.key},
        .urlHost = "localhost",
        .storeHost = "127.0.0.1"});
    service->API().AddUser("dev@example.com", "Dev", "user-token-1");
    fakeservice::ProjectSeed demo;
    demo.owner = "dev@example.com";
    demo.name = "demo";
    // Seeds a user and a demo project owned by that user with the project token.
    service->API().AddProjectToken(service->API().AddProject(demo), projectToken);
    // Small parts, so that a package goes up in several.
    service->Store().Configure({.partSize = 64 << 10, .singleLimit = 64 << 10});
    return service;
  }

  ProcessResult Publish(const FakeService& service, std::vector<std::string> args,
                        std::map<std::string, std::string> env) {
    // Puts the binary and the service's base URL first and the token last, after the caller's
    // arguments.
    args.insert(args.begin(), {PELMORA_BINARY, "--base-url", service.BaseURL()});
    args.insert(args.end(), {"--token", projectToken});
    env["HOME"] = (scratch_ / "home").string();
    // HOME and the working directory both point into scratch, so relative names like app.zip
    // resolve there.
    return testsupport::RunProcess({.args = args, .env = env, .workingDir = scratch_.Path().string()});
  }

  // GETs `url` trusting the test authority alone; the body, or "" and a failure.
  std::string FetchBack(const std::string& url) {
    std::smatch parts;
    // Only URLs with an explicit port match, and FetchBack connects to exactly that host and port.
    if (!std::regex_match(url, parts, std::regex(R"(https://([^/:]+):(\d+)(/.*))"))) {
      ADD_FAILURE() << "not an https URL: " << url;
      return "";
    }
    httplib::SSLClient client(parts[1].str(), std::stoi(parts[2].str()));
    // Only the test authority's bundle is trusted, so the fetch checks the same chain the binary
    // had to accept.
    client.set_ca_cert_path(authority_.BundleFile().string());
    client.enable_server_certificate_verification(true);
    auto reply = client.Get(parts[3].str());
    if (!reply || reply->status != 200) {
      ADD_FAILURE() << "cannot fetch " << url;
      return "";
    }
    return reply->body;
  }

  TestAuthority authority_;
  testsupport::TempDir scratch_;
};

TEST_F(HTTPSTest, PublishesWithTheAuthoritiesTheEnvironmentNamesDirectlyAndThroughAProxy) {
  const std::string package = PatternBytes(200 << 10, 3), page = "<p>hello over TLS</p>\n";
  scratch_.Write("app.zip", package);
  scratch_.Write("site/index.html", page);
  const std::string bundle = authority_.BundleFile().string(), folder = authority_.Folder().string();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool proxied;
  };
  const Case cases[] = {
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", bundle}}, false},
      {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", bundle}}, false},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", folder}}, false},
      {"CURL_CA_BUNDLE before SSL_CERT_FILE", {{"CURL_CA_BUNDLE", bundle}, {"SSL_CERT_FILE", "/nonexistent.pem"}},
       false},
      {"SSL_CERT_FILE through HTTPS_PROXY", {{"SSL_CERT_FILE", bundle}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh service and proxy, so the recorded requests and tunnels belong to
    // that case only.
    auto service = Serve(authority_.Localhost());
    testsupport::ConnectProxy proxy;
    auto env = c.env;
    if (c.proxied) env["HTTPS_PROXY"] = proxy.URL();

    auto uploaded = Publish(*service, {"upload", "--file", "app.zip", "--version", "1.0.0"}, env);
    ASSERT_EQ(uploaded.exitCode, 0) << uploaded.out << uploaded.err;
    auto downloads = printedURLs(uploaded.out, "Download URL: ");
    ASSERT_EQ(downloads.size(), 1u) << uploaded.out;
    EXPECT_EQ(FetchBack(downloads[0]), package);
    // 200 KiB in 64 KiB parts gives four PUTs: three of 65536 bytes and one of 8192.
    EXPECT_GT(service->Requests("PUT", "/r2/.*").size(), 1u) << "a package in several parts";

    auto deployed = Publish(*service, {"deploy-site", "--dir", "site", "--version", "1.0.1"}, env);
    ASSERT_EQ(deployed.exitCode, 0) << deployed.out << deployed.err;
    // The site URL is the one printed after the globe sign.
    auto sites = printedURLs(deployed.out, "\U0001F310 ");
    ASSERT_EQ(sites.size(), 1u) << deployed.out;
    EXPECT_EQ(FetchBack(sites[0] + "index.html"), page);

    std::vector<std::string> tunnels = proxy.Tunnels();
    std::sort(tunnels.begin(), tunnels.end());
    // Sorting and removing repeats leaves one entry per tunnelled host and port.
    tunnels.erase(std::unique(tunnels.begin(), tunnels.end()), tunnels.end());
    std::string port = std::to_string(service->Port());
    if (c.proxied) {
      // Through the proxy, both the API host and the store host are tunnelled, on the same port.
      EXPECT_THAT(tunnels, UnorderedElementsAre("localhost:" + port, "127.0.0.1:" + port));
    } else {
      EXPECT_THAT(tunnels, IsEmpty());
    }
  }
}

TEST_F(HTTPSTest, RefusesAPeerThatFailsItsChecksAndPublishesNothing) {
  scratch_.Write("app.zip", "zip bytes");
  const std::string bundle = authority_.BundleFile().string();
  struct Case {
    const char* name;
    // This is a reference to a certificate held by authority_, which outlives the loop.
    const ServerCertificate& certificate;
    std::map<std::string, std::string> env;
    std::string wrong;
    // Where the authorities came from, as the failure says.
    std::string trusting;
  };
  const Case cases[] = {
      {"no authority given", authority_.Localhost(), {},
       "SSL certificate problem: unable to get local issuer certificate", "the system's default store"},
      {"certificate for another host", authority_.OtherHost(), {{"SSL_CERT_FILE", bundle}},
       "SSL: no alternative certificate subject name matches target host name 'localhost'",
       "the bundle " + bundle + " named by SSL_CERT_FILE)"},
      {"expired certificate", authority_.Expired(), {{"CURL_CA_BUNDLE", bundle}},
       "SSL certificate problem: certificate has expired", "the bundle " + bundle + " named by CURL_CA_BUNDLE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = Serve(c.certificate);
    auto result = Publish(*service, {"upload", "--file", "app.zip", "--version", "1.0.0"}, c.env);
    EXPECT_EQ(result.exitCode, 1);
    // The failure names the first request, the TLS error, and where the trusted authorities came
    // from.
    EXPECT_THAT(result.err, HasSubstr("POST \"" + service->BaseURL() + "/api/sessions\": " + c.wrong +
                                      " (trusting " + c.trusting));
    // The refused peer never saw a request, and the store holds no task.
    EXPECT_THAT(service->Requests(), IsEmpty());
    EXPECT_THAT(service->Store().Tasks(), IsEmpty());
  }
}

// A redirect that would leave https is refused, and the refusal names its
// target without the user name and password the target carries.
TEST_F(HTTPSTest, ARefusedRedirectIsReportedWithoutItsUserInformation) {
  auto service = Serve(authority_.Localhost());
  FakeService plain;
  const std::string manifest = "/api/downloads/pelmora-cli/latest/manifest.json";
  const std::string plainHostPort = plain.BaseURL().substr(std::string("http://").size());
  // The manifest request is answered with a redirect to plain http whose target carries user
  // information.
  service->Script({.path = manifest, .status = 302, .location = "http://bob:hunter2@" + plainHostPort + manifest});
  const std::string hostPort = service->BaseURL().substr(std::string("https://").size());

  auto result = testsupport::RunProcess(
      {.args = {PELMORA_BINARY, "upgrade", "--check"},
       .env = {{"HOME", (scratch_ / "home").string()},
               {"PELMORA_URL", "https://alice:s3cret@" + hostPort},
               {"SSL_CERT_FILE", authority_.BundleFile().string()}}});
  EXPECT_EQ(result.exitCode, 1);
  // Both URLs appear with the user information removed.
  EXPECT_EQ(result.err, "[pelmora] download release manifest: GET \"" + service->BaseURL() + manifest +
                            "\": redirect to \"" + plain.BaseURL() + manifest + "\" refused: it leaves https\n");
  // The plain-http service is never contacted.
  EXPECT_THAT(plain.Requests(), IsEmpty());
}

}  // namespace
}  // namespace pelmora
