// Drives the Windows build of pelmora under Wine against the fake service on
// loopback. Runs when the build is given PELMORA_WINDOWS_EXE and the tests
// run under scripts/windows/with-wine; skipped otherwise.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "fakeservice/object_store.h"
#include "support/certificates.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::PatternBytes;
using testsupport::ProcessResult;

const char* const projectToken = "proj-token-1";

void seed(fakeservice::FakeService& service) {
  service.API().AddUser("dev@example.com", "Dev", "user-token-1");
  fakeservice::ProjectSeed demo;
  demo.owner = "dev@example.com";
  demo.name = "demo";
  service.API().AddProjectToken(service.API().AddProject(demo), projectToken);
  service.Store().Configure({.partSize = 64 << 10, .singleLimit = 64 << 10});
}

// The Windows form of a path on this machine: Wine shows "/" as drive Z:.
std::string windowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

class WindowsBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(PELMORA_WINDOWS_EXE).empty()) GTEST_SKIP() << "no PELMORA_WINDOWS_EXE configured";
    if (std::getenv("WINEPREFIX") == nullptr) GTEST_SKIP() << "not under scripts/windows/with-wine";
    fs::create_directories(work_);
    seed(service_);
  }

  // Paths are given relative to the working folder, which Wine maps to Z:.
  ProcessResult RunUnderWine(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // env finds wine on the PATH.
    args.insert(args.begin(), {"/usr/bin/env", "wine", PELMORA_WINDOWS_EXE});
    env.insert({{"LC_ALL", "C.UTF-8"}, {"WINEDEBUG", "-all"}});
    return testsupport::RunProcess({.args = std::move(args), .env = std::move(env), .workingDir = work_.string()});
  }

  std::string StoredObject(const std::string& name) { return StoredObject(service_, name); }
  std::string StoredObject(fakeservice::FakeService& service, const std::string& name) {
    for (const auto& task : service.Store().Tasks()) {
      if (task.name == name && task.status == "completed") {
        return testsupport::ReadFile(service.Store().ObjectPath(task.id));
      }
    }
    ADD_FAILURE() << "no completed upload task for " << name;
    return "";
  }

  fakeservice::FakeService service_;
  testsupport::TempDir scratch_;
  fs::path work_ = scratch_ / "work";
};

TEST_F(WindowsBuildTest, ReportsItsVersion) {
  auto result = RunUnderWine({"-V"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "1.0.16\n");
}

TEST_F(WindowsBuildTest, UploadsAMultiPartFileWithANonASCIIName) {
  std::string bytes = PatternBytes(200 << 10, 3);
  testsupport::WriteFile(work_ / "dist" / "Grüße-✓.bin", bytes);

  auto result = RunUnderWine({"--base-url", service_.BaseURL(), "upload", "--file", "dist/Grüße-✓.bin", "--token",
                              projectToken, "--version", "1.0"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(StoredObject("Grüße-✓.bin"), bytes);
  EXPECT_THAT(result.out, HasSubstr("[pelmora] \u2705 Version 1.0 submitted."));
}

TEST_F(WindowsBuildTest, DeploysANestedFolderUnderSlashSeparatedNames) {
  std::string page = "<p>hi</p>", logo = PatternBytes(150 << 10, 5);
  testsupport::WriteFile(work_ / "site" / "index.html", page);
  testsupport::WriteFile(work_ / "site" / "ünï" / "img" / "logo.png", logo);

  auto result = RunUnderWine(
      {"--base-url", service_.BaseURL(), "deploy-site", "--dir", "site", "--token", projectToken, "--version", "1"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(StoredObject("index.html"), page);
  EXPECT_EQ(StoredObject("ünï/img/logo.png"), logo);
  EXPECT_THAT(result.out, HasSubstr("[pelmora] \U0001F310 "));
}

// API and store at localhost over TLS. Only a bundle makes Schannel under
// Wine check the chain (it accepts any certificate otherwise), so the
// refusal is shown with another authority's bundle.
TEST_F(WindowsBuildTest, UploadsOverHTTPSTrustingOnlyTheNamedAuthority) {
  testsupport::TestAuthority authority, other;
  const auto& certificate = authority.Localhost();
  fakeservice::FakeService service(fakeservice::Options{
      .tls = fakeservice::TLSFiles{certificate.certificate, certificate.key},
      .urlHost = "localhost",
      .storeHost = "localhost"});
  seed(service);
  std::string bytes = PatternBytes(150 << 10, 9);
  testsupport::WriteFile(work_ / "app.bin", bytes);
  auto upload = [&](const testsupport::TestAuthority& trusted, const std::string& version) {
    return RunUnderWine({"--base-url", service.BaseURL(), "upload", "--file", "app.bin", "--token", projectToken,
                         "--version", version},
                        {{"SSL_CERT_FILE", windowsPath(trusted.BundleFile())}, {"NO_PROXY", "localhost"}});
  };

  auto trusted = upload(authority, "1.0");
  ASSERT_EQ(trusted.exitCode, 0) << trusted.out << trusted.err;
  EXPECT_EQ(StoredObject(service, "app.bin"), bytes);

  auto refused = upload(other, "1.1");
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_THAT(refused.out + refused.err, HasSubstr("CertGetCertificateChain trust error"));
}

}  // namespace
}  // namespace pelmora
