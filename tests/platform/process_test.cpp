#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/process.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

using ::testing::Contains;
using ::testing::Not;

// The environment the child recorded, once it recorded all of it.
std::vector<std::string> recordedEnvironment(const std::filesystem::path& record) {
  std::string recorded;
  bool whole = testsupport::WaitUntil([&] {
    recorded = std::filesystem::exists(record) ? testsupport::ReadFile(record) : "";
    return recorded.ends_with("\nend\n");
  });
  EXPECT_TRUE(whole) << record;
  std::vector<std::string> entries;
  std::istringstream lines(recorded);
  for (std::string line; std::getline(lines, line);) entries.push_back(line);
  return entries;
}

// Starts process_child so that it records its environment in `record`.
using Starter = std::function<sdkerrors::Error(const std::filesystem::path& record)>;

sdkerrors::Error startAndWait(const std::filesystem::path& record) {
  auto child = ChildProcess::Start(PROCESS_CHILD_BINARY, {"record-env", record.string()});
  if (!child) return child.error();
  auto status = (*child)->Wait();
  if (!status) return status.error();
  return {};
}

sdkerrors::Error startDetached(const std::filesystem::path& record) {
  return StartDetached(PROCESS_CHILD_BINARY, {"record-env", record.string()});
}

// A browser, its helpers or a downloaded program started by the client gets
// the client's environment, less the project token under either name.
TEST(StartedProgramTest, GetsTheEnvironmentWithoutTheProjectToken) {
  struct Variable {
    std::string name;
    bool inherited;
  };
  const Variable variables[] = {
      {"PELMORA_TOKEN", false},
      {"DOVREL_TOKEN", false},
      {"PELMORA_TOKENS", true},  // another variable, that starts the same
      {"PELMORA_URL", true},
  };
  const std::pair<const char*, Starter> starters[] = {{"ChildProcess", startAndWait},
                                                      {"StartDetached", startDetached}};
  for (const auto& [starterName, start] : starters) {
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment environment;
    for (const auto& variable : variables) environment.Set(variable.name, "value-of-" + variable.name);
    auto record = dir / "environment";
    auto err = start(record);
    ASSERT_FALSE(err) << starterName << ": " << err.Message();
    auto entries = recordedEnvironment(record);
    for (const auto& variable : variables) {
      std::string entry = variable.name + "=value-of-" + variable.name;
      if (variable.inherited) {
        EXPECT_THAT(entries, Contains(entry)) << starterName;
      } else {
        EXPECT_THAT(entries, Not(Contains(entry))) << starterName;
      }
    }
  }
}

// Windows reads a variable's name in any case, so that is how it is withheld.
TEST(StartedProgramTest, ATokenNamedInAnotherCaseIsWithheldWhereNamesIgnoreCase) {
  testsupport::TempDir dir;
  testsupport::ScopedEnvironment environment;
  environment.Set("Pelmora_Token", "mixed");
  bool namesIgnoreCase = EnvironmentValue("PELMORA_TOKEN") == "mixed";
  auto record = dir / "environment";
  ASSERT_FALSE(startAndWait(record));
  auto entries = recordedEnvironment(record);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "Pelmora_Token=mixed"), namesIgnoreCase ? 0 : 1);
}

}  // namespace
}  // namespace pelmora::platform
