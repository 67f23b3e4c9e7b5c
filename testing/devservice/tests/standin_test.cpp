// The stand-in's refusals: what it prints and leaves behind when it cannot start.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/utf8_path.h"
#include "support/files.h"
#include "support/process.h"
#include "standin_fixture.h"

namespace pelmora::demotest {
namespace {

namespace fs = std::filesystem;
using testsupport::Process;
using testsupport::WriteFile;

// A state file cut off mid-array must make the service exit with 1, name that file in its error
// output, and leave the bytes on disk exactly as written.
TEST_F(StandInTest, AStateFileThatCannotBeReadIsLeftAloneAndNothingStarts) {
  fs::create_directories(dataDir());
  WriteFile(dataDir() / "api-state.json", "{\"projects\": [");
  Process standIn(standInSpec({"--data", dataDir().string()}));
  // Exit code 1 marks a refusal at start-up, while argument errors in BadArgumentsPrintTheUsage
  // exit with 2.
  EXPECT_EQ(standIn.Wait().exitCode, 1);
  EXPECT_NE(standIn.Errors().find((dataDir() / "api-state.json").string() + " does not hold a saved state"),
            std::string::npos)
      << standIn.Errors();
  // Reading the file back whole shows that the service neither rewrote nor truncated it.
  std::ifstream kept(dataDir() / "api-state.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"projects\": [");
}

TEST_F(StandInTest, ASecondStandInOnTheSameDataDirectoryIsRefused) {
  StandIn first = start();
  ASSERT_FALSE(first.baseURL.empty()) << first.process->Errors();
  Process second(standInSpec({"--data", dataDir().string()}));
  EXPECT_EQ(second.Wait().exitCode, 1);
  EXPECT_EQ(second.Errors(),
            "pelmora-dev-service: " + dataDir().string() + " is in use by another pelmora-dev-service\n");
}

// The folder arrives as UTF-8 and is used as such: under an ANSI code page
// that lacks these letters it is neither misread nor refused.
TEST_F(StandInTest, KeepsItsStateInAFolderNamedOutsideASCII) {
  // The u8 literal makes the folder name UTF-8 on every platform, and UTF8FromPath turns the path
  // back into the UTF-8 argument string that the service receives.
  const fs::path data = scratch_.Path() / fs::path(u8"Zoë-用户") / "data";
  const std::string named = platform::UTF8FromPath(data);
  Process standIn(standInSpec({"--data", named, "--port", "0"}));
  std::string output = standIn.WaitForOutput("Stop with Ctrl-C.\n");
  // The service echoes its data folder in the banner, and finding the same text shows that the
  // name survived the round trip.
  EXPECT_NE(output.find("Data: " + named + "\n"), std::string::npos) << output << standIn.Errors();
  // The state file and the service info file must both appear inside the non-ASCII folder itself.
  EXPECT_TRUE(fs::is_regular_file(data / "api-state.json"));
  EXPECT_NE(testsupport::ReadFile(data / "service-info.txt").find("Project token: "), std::string::npos);
}

// What `pelmora upgrade` finds: the manifest of the latest release names
// the program given, which downloads byte for byte.
TEST_F(StandInTest, OffersTheReleasesItIsGiven) {
  const fs::path program = WriteFile(scratch_ / "pelmora-next.exe", "the next release");
  // The flag takes the form VERSION/PLATFORM=FILE, and the file holds the 16 bytes of "the next
  // release", which the manifest's size must report.
  StandIn standIn = start({"--release", "9.9.9/windows-amd64=" + platform::UTF8FromPath(program)});
  ASSERT_FALSE(standIn.baseURL.empty()) << standIn.process->Errors();
  httplib::Client client(standIn.baseURL);
  auto manifest = client.Get("/api/downloads/pelmora-cli/latest/manifest.json");
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->status, 200) << manifest->body;
  auto asset = nlohmann::json::parse(manifest->body, nullptr, false)["assets"]["windows-amd64"];
  EXPECT_EQ(asset["size"], 16);
  const std::string url = asset.value("url", "");
  ASSERT_EQ(url.rfind(standIn.baseURL, 0), 0u) << url;
  auto download = client.Get(url.substr(standIn.baseURL.size()));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->body, "the next release");
}

TEST_F(StandInTest, BadArgumentsPrintTheUsage) {
  // Each case pairs arguments with the exact message expected before the usage text;
  // "--port=70000" shows the 0 to 65535 range also applies to the equals form, and "2m" shows
  // minutes are not an accepted unit.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "--data is required"},
      {{"--data", "x", "--port", "http"}, "--port must be a number from 0 to 65535, not \"http\""},
      {{"--data", "x", "--port=70000"}, "--port must be a number from 0 to 65535, not \"70000\""},
      {{"--data"}, "flag needs an argument: --data"},
      {{"--data", "x", "--host", "0.0.0.0"}, "unknown argument: --host"},
      {{"--data", "x", "--tls-cert", "cert.pem"}, "--tls-cert and --tls-key go together"},
      {{"--data", "x", "--tls-key=key.pem"}, "--tls-cert and --tls-key go together"},
      {{"--data", "x", "--releases="}, "--releases must name a directory"},
      {{"--data", "x", "--release", "9.9.9=app.exe"}, "--release must be VERSION/PLATFORM=FILE, not \"9.9.9=app.exe\""},
      {{"--data", "x", "--release=9.9.9/a/b=app.exe"},
       "--release must be VERSION/PLATFORM=FILE, not \"9.9.9/a/b=app.exe\""},
      {{"--data", "x", "--latency", "50"}, "--latency must be a duration such as 50ms or 1s, up to 60s, not \"50\""},
      {{"--data", "x", "--latency=-5ms"}, "--latency must be a duration such as 50ms or 1s, up to 60s, not \"-5ms\""},
      {{"--data", "x", "--store-latency", "2m"},
       "--store-latency must be a duration such as 50ms or 1s, up to 60s, not \"2m\""},
      {{"--data", "x", "--release", "9.9.9/windows-amd64="},
       "--release must be VERSION/PLATFORM=FILE, not \"9.9.9/windows-amd64=\""},
  };
  for (const auto& [args, message] : cases) {
    Process standIn(standInSpec(args));
    // Bad arguments exit with 2, unlike refusals at start-up, which exit with 1.
    EXPECT_EQ(standIn.Wait().exitCode, 2) << message;
    // The error output must begin with the program name, then the message, then a blank line, then
    // the usage text.
    EXPECT_EQ(standIn.Errors().rfind("pelmora-dev-service: " + message + "\n\nUsage: pelmora-dev-service", 0), 0u)
        << standIn.Errors();
  }
}

}  // namespace
}  // namespace pelmora::demotest
