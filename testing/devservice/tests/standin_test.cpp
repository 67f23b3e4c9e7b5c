// The stand-in's refusals: what it prints and leaves behind when it cannot start.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/process.h"
#include "standin_fixture.h"

namespace pelmora::demotest {
namespace {

namespace fs = std::filesystem;
using testsupport::Process;
using testsupport::WriteFile;

TEST_F(StandInTest, AStateFileThatCannotBeReadIsLeftAloneAndNothingStarts) {
  fs::create_directories(dataDir());
  WriteFile(dataDir() / "api-state.json", "{\"projects\": [");
  Process standIn(standInSpec({"--data", dataDir().string()}));
  EXPECT_EQ(standIn.Wait().exitCode, 1);
  EXPECT_NE(standIn.Errors().find((dataDir() / "api-state.json").string() + " does not hold a saved state"),
            std::string::npos)
      << standIn.Errors();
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

TEST_F(StandInTest, BadArgumentsPrintTheUsage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "--data is required"},
      {{"--data", "x", "--port", "http"}, "--port must be a number from 0 to 65535, not \"http\""},
      {{"--data", "x", "--port=70000"}, "--port must be a number from 0 to 65535, not \"70000\""},
      {{"--data"}, "flag needs an argument: --data"},
      {{"--data", "x", "--host", "0.0.0.0"}, "unknown argument: --host"},
      {{"--data", "x", "--tls-cert", "cert.pem"}, "--tls-cert and --tls-key go together"},
      {{"--data", "x", "--tls-key=key.pem"}, "--tls-cert and --tls-key go together"},
      {{"--data", "x", "--releases="}, "--releases must name a directory"},
  };
  for (const auto& [args, message] : cases) {
    Process standIn(standInSpec(args));
    EXPECT_EQ(standIn.Wait().exitCode, 2) << message;
    EXPECT_EQ(standIn.Errors().rfind("pelmora-dev-service: " + message + "\n\nUsage: pelmora-dev-service", 0), 0u)
        << standIn.Errors();
  }
}

}  // namespace
}  // namespace pelmora::demotest
