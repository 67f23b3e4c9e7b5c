/*
 * Runs each of the three publishing commands through the built binary with a `--limit-rate` value
 * and checks that the fake service holds a completed task whose stored object matches the source
 * file byte for byte. A second test gives each command one malformed rate and expects exit code 1,
 * the exact error text, empty output and no API request at all. SetUp logs in, adds project "demo"
 * and writes the files. `publishing()` puts the rate last in every argument list, so a test can
 * swap it by replacing `args.back()`.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "fakeservice/object_store.h"
#include "support/files.h"

namespace pelmora::commandstest {
namespace {

using testsupport::PatternBytes;
using testsupport::ReadFile;

class LimitRateTest : public CommandTest {
 protected:
  void SetUp() override {
    LogIn();
    AddProject("demo");
    // Larger than the first burst at 1M, so the limit holds some reads back.
    app_ = WriteFile("app.zip", PatternBytes(300 << 10, 3));
    // The only file under site/, so deploy-site of that directory publishes just this page.
    page_ = WriteFile("site/index.html", PatternBytes(200 << 10, 4));
  }

  // The three publishing commands, each publishing one file as version r<index>, ending in `limit`.
  std::vector<std::vector<std::string>> publishing(const std::string& limit) const {
    const std::string site = home_.Path().string() + "/site";
    return {
        {"upload", "--project", "demo", "--file", app_, "--version", "r0", "--limit-rate", limit},
        {"deploy-site", "--project", "demo", "--dir", site, "--version", "r1", "--limit-rate", limit},
        {"project", "version", "create", "demo", "--channel", "package", "--file", app_, "--version", "r2",
         "--limit-rate", limit},
    };
  }

  std::string app_;
  std::string page_;
};

TEST_F(LimitRateTest, EachPublishingCommandSendsItsFilesWhole) {
  const std::vector<std::string> limits{"1M", "1.5m", "1048576"};
  // Built with an empty rate and given one spelling each, so upload gets "1M", deploy-site "1.5m"
  // and version create "1048576", the byte count of 1M.
  const auto commands = publishing("");
  for (size_t i = 0; i < commands.size(); ++i) {
    auto args = commands[i];
    args.back() = limits[i];
    SCOPED_TRACE(::testing::PrintToString(args));
    auto result = RunPelmora(args, BinaryEnvironment());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto tasks = service_.Store().Tasks();
    auto published = std::find_if(tasks.begin(), tasks.end(), [&](const auto& task) {
      return task.status == "completed" && task.versionNumber == "r" + std::to_string(i);
    });
    ASSERT_NE(published, tasks.end()) << result.out;
    // Index 1 is deploy-site, which publishes the page; the other two publish the archive.
    const bool same = ReadFile(service_.Store().ObjectPath(published->id)) == ReadFile(i == 1 ? page_ : app_);
    EXPECT_TRUE(same) << published->name;
  }
}

TEST_F(LimitRateTest, ABadRateIsRefusedAsTheParserRefusesABadValue) {
  // One refusal per command; the parsing itself is tested on its own.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"", "invalid syntax"},
      {"0", "must be at least 1 byte per second"},
      {"2T", R"(unknown suffix "T": use K, M or G)"},
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    const auto& [limit, reason] = refused[i];
    // Pairs refusal i with command i, so each command meets one bad value.
    const auto args = publishing(limit)[i];
    SCOPED_TRACE(::testing::PrintToString(args));
    auto result = RunPelmora(args, BinaryEnvironment());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "[pelmora] invalid argument \"" + limit + "\" for \"--limit-rate\" flag: " + reason + "\n");
    EXPECT_EQ(result.out, "");
  }
  // Counted after all three runs, so every refusal came before any request.
  EXPECT_EQ(APIRequestCount(), 0u);
}

}  // namespace
}  // namespace pelmora::commandstest
