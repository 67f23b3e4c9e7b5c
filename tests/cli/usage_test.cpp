/*
 * Tests the CLI's input checks, its usage-error rendering and its final error report. The table
 * test builds a fresh tree for each argument list. Each case must either succeed with the leaf
 * action having run, or fail with a UsageError that names the expected command while the action
 * stays unrun. The other tests call the flag predicates directly, render a wrapped usage error,
 * and compare ReportError's exact text for prefixes, details, log paths and interrupts.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "cli/usage.h"
#include "sdkerrors/values.h"
#include "test_tree.h"

namespace pelmora::cli {
namespace {

TEST(InputCheckTest, Rules) {
  // command is the expected CommandPath of the command the UsageError points to; cases that expect
  // success leave it empty.
  struct Case {
    std::vector<std::string> args;
    std::string message;  // "" when the input is complete
    std::string command = "";
  };
  const std::string create = "pelmora project version create";
  const std::string update = "pelmora project settings update";
  // Missing inputs and unexpected arguments are joined with "; ", and alternatives read "--file or
  // --dir". A stray positional such as "extra" is still reported while --channel is also missing.
  const Case cases[] = {
      {{"project", "version", "create"}, "missing required inputs: <project-name-or-id>, --channel, --file or --dir", create},
      {{"project", "version", "create", "demo", "--channel", "package", "--file", "a.zip"}, ""},
      {{"project", "version", "create", "demo", "--channel", "site", "--dir", "public"}, ""},
      {{"project", "version", "create", "demo", "--channel", " ", "--dir", "public"}, "missing required inputs: --channel", create},
      {{"project", "version", "create", "demo", "--channel", "p", "--file", ""}, "missing required inputs: --file or --dir", create},
      {{"project", "version", "create", "demo", "extra", "--file", "a"},
       "missing required inputs: --channel; unexpected arguments: extra", create},
      {{"project", "show", "a", "b", "c d"}, "unexpected arguments: b, c d", "pelmora project show"},
      {{"project", "show"}, "missing required inputs: <project-name-or-id>", "pelmora project show"},
      {{"project", "settings", "update", "demo"}, "missing required inputs: --description or --remove-avatar", update},
      {{"project", "settings", "update", "demo", "--description", ""}, ""},
      {{"project", "settings", "update", "demo", "--remove-avatar"}, ""},
      {{"project", "settings", "update", "demo", "--remove-avatar=false"},
       "missing required inputs: --description or --remove-avatar", update},
      {{"config", "a", "b"}, "unexpected arguments: a, b", "pelmora config"},
      {{"completion", "bash", "x"}, "unexpected arguments: x", "pelmora completion bash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::ostringstream out, err;
    // A new tree per case keeps recorded and the flag-bound options from carrying over between
    // inputs.
    auto tree = testing::NewTestTree(out, err);
    sdkerrors::Error result = tree.root->Execute({}, c.args);
    if (c.message.empty()) {
      EXPECT_FALSE(result) << result.Message();
      // On success the leaf action must have stored its command path.
      EXPECT_FALSE(tree.recorded->commandPath.empty());
      continue;
    }
    const UsageError* usage = result.Find<UsageError>();
    EXPECT_NE(usage, nullptr) << result.Message();
    if (!usage) continue;
    EXPECT_EQ(usage->Message(), c.message);
    EXPECT_EQ(usage->command().CommandPath(), c.command);
    // A usage error has to stop execution before the action, so the recorded path stays empty.
    EXPECT_TRUE(tree.recorded->commandPath.empty()) << "the action ran";
  }
}

TEST(InputCheckTest, FlagTestsOnUnknownAndDefaultedFlags) {
  std::ostringstream out, err;
  auto tree = testing::NewTestTree(out, err);
  // This chain relies on the group names built by NewTestTree; any missing child would dereference
  // null.
  Command& create = *tree.root->FindChild("project")->FindChild("version")->FindChild("create");
  // Clearing Args skips validation, so Execute only parses the flags that the predicates then
  // inspect.
  create.Args = nullptr;
  ASSERT_FALSE(tree.root->Execute({}, {"project", "version", "create", "--dir", "", "--json=false"}));
  EXPECT_FALSE(hasFlagValue(create, "no-such-flag"));
  EXPECT_FALSE(hasFlagPresence(create, "no-such-flag"));
  // hasFlagValue counts only a non-default, non-empty value, so "--dir ''" is not a value but
  // "--json=false" is. hasFlagPresence is the reverse for these two: the empty --dir counts as
  // present, while --json=false does not.
  EXPECT_FALSE(hasFlagValue(create, "upload-concurrency")) << "a default is not a value";
  EXPECT_FALSE(hasFlagPresence(create, "upload-concurrency"));
  EXPECT_FALSE(hasFlagValue(create, "dir"));
  EXPECT_TRUE(hasFlagPresence(create, "dir"));
  EXPECT_TRUE(hasFlagValue(create, "json")) << "\"false\" is a value";
  EXPECT_FALSE(hasFlagPresence(create, "json"));
}

TEST(RenderUsageErrorTest, PrintsMessageBlankLineAndTheCommandsHelpEvenWhenWrapped) {
  std::ostringstream out, err;
  auto tree = testing::NewTestTree(out, err);
  Command& show = *tree.root->FindChild("project")->FindChild("show");
  sdkerrors::Error usage = newUsageError(show, "invalid --category {}", "\"x\"");
  // The usage error sits inside an outer error, and RenderUsageError still finds it.
  sdkerrors::Error wrapped = sdkerrors::Wrapf(usage, "outer: {}", usage);

  std::ostringstream report;
  EXPECT_TRUE(RenderUsageError(wrapped, report));
  // The expected layout is the "[pelmora] " prefix with the message, a blank line, then that
  // command's help. Nothing goes to the tree's own output stream.
  EXPECT_EQ(report.str(), "[pelmora] invalid --category \"x\"\n\n" + show.Help());
  EXPECT_EQ(out.str(), "");

  std::ostringstream nothing;
  // Both a plain error and an empty error return false and write nothing.
  EXPECT_FALSE(RenderUsageError(sdkerrors::New("plain"), nothing));
  EXPECT_FALSE(RenderUsageError({}, nothing));
  EXPECT_EQ(nothing.str(), "");
}

TEST(ReportErrorTest, FinalReport) {
  using sdkerrors::New;
  using sdkerrors::WithLogPath;
  struct Case {
    sdkerrors::Error err;
    std::string report;
  };
  sdkerrors::Error base = New("upload failed");
  sdkerrors::Error wrapped = sdkerrors::Wrapf(base, "deploy: {}", base);
  // A "[pelmora] " prefix is added unless the message already starts with "[pelmora]", even with
  // no following space. A leading space defeats the check. Detail lines follow the message
  // unprefixed, and blank ones are dropped. A "Log:" line is added unless the path is blank, and
  // it is still found beneath Wrapf. An interrupt prints as "Interrupted (cause)".
  const Case cases[] = {
      {New("boom"), "[pelmora] boom\n"},
      {New("[pelmora] already prefixed"), "[pelmora] already prefixed\n"},
      {New("[pelmora]tight"), "[pelmora]tight\n"},
      {New(" [pelmora] not at the start"), "[pelmora]  [pelmora] not at the start\n"},
      {WithLogPath(base, "/logs/run.log", {"first detail", "  "}),
       "[pelmora] upload failed\nfirst detail\n[pelmora] Log: /logs/run.log\n"},
      {sdkerrors::Wrapf(WithLogPath(wrapped, "/logs/a.log"), "outer: {}", wrapped),
       "[pelmora] outer: deploy: upload failed\n[pelmora] Log: /logs/a.log\n"},
      {WithLogPath(base, "  "), "[pelmora] upload failed\n"},
      {sdkerrors::Make<sdkerrors::InterruptedError>("interrupt"), "[pelmora] Interrupted (interrupt)\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ReportError(c.err, out);
    EXPECT_EQ(out.str(), c.report);
  }
}

TEST(ReportErrorTest, UsageErrorPrintsNoLogPath) {
  std::ostringstream out, err;
  auto tree = testing::NewTestTree(out, err);
  Command& config = *tree.root->FindChild("config");
  // A usage error prints its message and the command's help, and prints no "Log:" line even when a
  // log path is attached.
  sdkerrors::Error usage = sdkerrors::WithLogPath(newUsageError(config, "unexpected arguments: a"), "/logs/x.log");
  std::ostringstream report;
  ReportError(usage, report);
  EXPECT_EQ(report.str(), "[pelmora] unexpected arguments: a\n\n" + config.Help());
}

}  // namespace
}  // namespace pelmora::cli
