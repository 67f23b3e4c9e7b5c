// Drives the real pelmora executable.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/root.h"
#include "support/environment.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora::cli {
namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::TempDir;

// Starts PELMORA_BINARY with the given arguments appended, passes env and workingDir on, and
// returns the exit code and both captured streams.
ProcessResult runPelmora(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                         std::string workingDir = "") {
  std::vector<std::string> command = {PELMORA_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return testsupport::RunProcess({.args = command, .env = env, .workingDir = workingDir});
}

// Builds the command tree in process and follows FindChild along path, so the expected help comes
// from the same tree the binary uses. An empty path gives the root's help.
std::string helpOf(const std::vector<std::string>& path) {
  std::istringstream in;
  std::ostringstream out, err;
  auto root = commands::NewRootCommand(in, out, err);
  Command* command = root.get();
  for (const auto& name : path) command = command->FindChild(name);
  return command->Help();
}

TEST(BinaryTest, VersionShortcutPrintsOnlyTheVersionAndTouchesNothing) {
  for (const char* flag : {"-V", "--sdk-version"}) {
    TempDir home;
    fs::path missingHome = home.Path() / "missing";
    // Each flag is tried with an existing home and with one that does not exist. Afterwards the
    // temporary home must still be empty, proving neither run created files.
    for (const std::string& homeDir : {home.Path().string(), missingHome.string()}) {
      ProcessResult result = runPelmora({flag}, testsupport::HomeVariables(homeDir), home.Path().string());
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.out, "1.0.16\n");
      EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(fs::is_empty(home.Path())) << "the version shortcut wrote to disk";
  }
}

TEST(BinaryTest, OutputThatCannotBeWrittenFailsTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Even -V fails with exit code 1 when standard output cannot be written; it just prints no
  // message.
  const Case cases[] = {
      {{"-V"}, ""},
      {{"--help"}, "[pelmora] write standard output: failed\n"},
      {{"help", "upload"}, "[pelmora] write standard output: failed\n"},
      {{"completion", "bash"}, "[pelmora] write completion script: output error\n"},
  };
  for (const auto& c : cases) {
    // The shell redirects standard output to /dev/full, where every write fails, then execs the
    // binary ($0) with the remaining arguments ($@).
    std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", PELMORA_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult result = testsupport::RunProcess({.args = args});
    EXPECT_EQ(result.exitCode, 1) << c.args[0];
    EXPECT_EQ(result.err, c.err) << c.args[0];
  }
}

TEST(BinaryTest, TheRootsCommandsComeInTheirOrder) {
  std::istringstream in;
  std::ostringstream out, err;
  auto root = commands::NewRootCommand(in, out, err);
  std::vector<std::string> names;
  for (const Command* child : root->Commands()) names.push_back(child->Name());
  // Only the first eight names are compared, so commands added after deploy-site do not break this
  // test.
  names.resize(std::min<size_t>(names.size(), 8));
  EXPECT_EQ(names, (std::vector<std::string>{"config", "login", "logout", "whoami", "upgrade", "project", "upload",
                                             "deploy-site"}));
}

TEST(BinaryTest, RootHelpByEveryRoute) {
  std::string expected = helpOf({});
  // The head is checked with a prefix test and the flags with a suffix test, which leaves the
  // command list between them free to grow.
  EXPECT_EQ(expected.rfind("Pelmora SDK CLI\n\nUsage:\n  pelmora [flags]\n  pelmora [command]\n\nAvailable Commands:\n", 0), 0u);
  EXPECT_NE(expected.find("\n  completion  Generate the autocompletion script for the specified shell\n"), std::string::npos);
  EXPECT_NE(expected.find("\n  help        Help about any command\n"), std::string::npos);
  const std::string tail =
      "\n\nFlags:\n"
      "      --base-url string   Pelmora base URL\n"
      "  -h, --help              help for pelmora\n"
      "  -V, --sdk-version       output the version number\n"
      "\n"
      "Use \"pelmora [command] --help\" for more information about a command.\n";
  ASSERT_GE(expected.size(), tail.size());
  EXPECT_EQ(expected.substr(expected.size() - tail.size()), tail);

  const std::vector<std::vector<std::string>> routes = {
      {}, {"--help"}, {"-h"}, {"help"}, {"--sdk-version=true"}, {"-V", "-V"}, {"-V", "--base-url", "x"}};
  for (const auto& args : routes) {
    ProcessResult result = runPelmora(args);
    EXPECT_EQ(result.exitCode, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(result.out, expected) << ::testing::PrintToString(args);
    EXPECT_EQ(result.err, "");
  }
}

TEST(BinaryTest, ParserErrorsAreOnePrefixedLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each error is one line prefixed with [pelmora], plus a "Did you mean this?" block when a close
  // name exists. " -V" with a leading space counts as a command name, not a flag.
  const Case cases[] = {
      {{"unknowncommand"}, "[pelmora] unknown command \"unknowncommand\" for \"pelmora\"\n"},
      {{"completio"}, "[pelmora] unknown command \"completio\" for \"pelmora\"\n\nDid you mean this?\n\tcompletion\n"},
      {{"--foo"}, "[pelmora] unknown flag: --foo\n"},
      {{"-v"}, "[pelmora] unknown shorthand flag: 'v' in -v\n"},
      {{"--base-url"}, "[pelmora] flag needs an argument: --base-url\n"},
      {{"--sdk-version=maybe"}, "[pelmora] invalid argument \"maybe\" for \"-V, --sdk-version\" flag: invalid syntax\n"},
      {{" -V"}, "[pelmora] unknown command \" -V\" for \"pelmora\"\n"},
      {{"project", "delet", "my-app"},
       "[pelmora] unknown command \"delet\" for \"pelmora project\"\n\nDid you mean this?\n\tdelete\n"},
      {{"project", "version", "lst", "my-app"},
       "[pelmora] unknown command \"lst\" for \"pelmora project version\"\n\nDid you mean this?\n\tlist\n"},
      {{"project", "settings", "shw", "my-app"},
       "[pelmora] unknown command \"shw\" for \"pelmora project settings\"\n\nDid you mean this?\n\tshow\n"},
  };
  for (const auto& c : cases) {
    ProcessResult result = runPelmora(c.args);
    EXPECT_EQ(result.exitCode, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(BinaryTest, AGroupAlonePrintsItsHelpAndSucceeds) {
  for (const std::vector<std::string>& group : {std::vector<std::string>{"project"}, {"project", "version"},
                                                {"project", "settings"}, {"project", "channel"}}) {
    // A group given without a subcommand prints its own help on standard output and exits 0.
    ProcessResult result = runPelmora(group);
    EXPECT_EQ(result.exitCode, 0) << ::testing::PrintToString(group);
    EXPECT_EQ(result.out, helpOf(group));
    EXPECT_EQ(result.err, "");
  }
}

TEST(BinaryTest, UsageErrorPrintsTheReportOnStandardErrorOnly) {
  ProcessResult result = runPelmora({"completion", "bash", "extra", "words"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // A usage error sends the message, a blank line and the command's help all to standard error,
  // and shows no log path.
  EXPECT_EQ(result.err, "[pelmora] unexpected arguments: extra, words\n\n" + helpOf({"completion", "bash"}));
  EXPECT_EQ(result.err.find("Log:"), std::string::npos);
}

TEST(BinaryTest, HelpTopics) {
  ProcessResult known = runPelmora({"help", "completion", "zsh"});
  EXPECT_EQ(known.exitCode, 0);
  EXPECT_EQ(known.out, helpOf({"completion", "zsh"}));

  std::string rootHelp = helpOf({});
  ProcessResult unknown = runPelmora({"help", "nothing"});
  EXPECT_EQ(unknown.exitCode, 0);
  // An unknown topic still exits 0. It prints a one-line notice, then the root help from "Usage:"
  // on, without the description line.
  EXPECT_EQ(unknown.out, "Unknown help topic [`nothing`]\n" + rootHelp.substr(rootHelp.find("Usage:")));
  EXPECT_EQ(unknown.err, "");
}

}  // namespace
}  // namespace pelmora::cli
