/*
 * Tests the command framework against the test tree. TreeRun wires a fresh tree to captured out
 * and err streams and runs Execute. It then reads what the action recorded: the command path,
 * positionals, flag texts and which flags changed. Parse tests cover flag forms, the changed set
 * and parser errors. Help tests check that every way of asking prints the same text, and that flag
 * lines show only non-zero defaults. Each case builds its own TreeRun, so recorded state never
 * carries from one case to the next.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "cli/help.h"
#include "cli/output.h"
#include "test_tree.h"

namespace pelmora::cli {
namespace {

using testing::NewTestTree;

// Member order matters: out and err are declared before tree, so they already exist when
// NewTestTree receives them.
struct TreeRun {
  std::ostringstream out;
  std::ostringstream err;
  testing::TestTree tree = NewTestTree(out, err);
  sdkerrors::Error Execute(std::vector<std::string> args) { return tree.root->Execute({}, std::move(args)); }
  const testing::Recorded& recorded() const { return *tree.recorded; }
  // Follows project, then version, then create with FindChild, the command most parse cases
  // target.
  Command& create() { return *tree.root->FindChild("project")->FindChild("version")->FindChild("create"); }
};

TEST(ParseTest, FlagForms) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positionals;
    std::map<std::string, std::string> flags;
  };
  const std::string create = "project version create";
  // Each case lists only the flags it checks. File lists print as [..]. Repeated -f and --file
  // values add up with comma-split ones (a, b,c, d gives [a,b,c,d]), a quoted part keeps its
  // comma, and an empty value gives []. A flag that needs a value takes one even if it starts with
  // -. A later --json=f overrides --json. Everything after -- is positional.
  const Case cases[] = {
      {{"project", "version", "create", "demo", "--channel", "package", "--file", "a.zip"},
       {"demo"},
       {{"channel", "package"}, {"file", "[a.zip]"}, {"upload-concurrency", "4"}, {"json", "false"}}},
      {{"project", "version", "create", "--channel=package", "-fapp.zip", "demo"},
       {"demo"},
       {{"channel", "package"}, {"file", "[app.zip]"}}},
      {{"project", "version", "create", "-f", "a", "--file=b,c", "-f=d", "demo"}, {"demo"}, {{"file", "[a,b,c,d]"}}},
      {{"project", "version", "create", "demo", "--file", R"(x,"y,z")"}, {"demo"}, {{"file", R"([x,"y,z"])"}}},
      {{"project", "version", "create", "demo", "--file", ""}, {"demo"}, {{"file", "[]"}}},
      {{"project", "version", "create", "demo", "-c", "8", "--channel", "-x"},
       {"demo"},
       {{"upload-concurrency", "8"}, {"channel", "-x"}}},
      {{"project", "version", "create", "demo", "-c8", "--json=TRUE"}, {"demo"}, {{"upload-concurrency", "8"}, {"json", "true"}}},
      {{"project", "version", "create", "demo", "--json", "--json=f"}, {"demo"}, {{"json", "false"}}},
      {{"--base-url", "http://a", "project", "version", "create", "demo"}, {"demo"}, {{"base-url", "http://a"}}},
      {{"project", "version", "create", "demo", "--base-url=http://b"}, {"demo"}, {{"base-url", "http://b"}}},
      {{"project", "version", "create", "-V", "demo", "--", "--json", "-c"}, {"demo", "--json", "-c"}, {{"json", "false"}, {"sdk-version", "true"}}},
      {{"project", "version", "create", "project", "-"}, {"project", "-"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TreeRun run;
    run.create().Args = nullptr;  // parsing only
    sdkerrors::Error err = run.Execute(c.args);
    EXPECT_FALSE(err) << err.Message();
    // A failed parse records nothing, so the remaining checks would only add noise.
    if (err) continue;
    EXPECT_EQ(run.recorded().commandPath, "pelmora " + create);
    EXPECT_EQ(run.recorded().args, c.positionals);
    // at throws if the action did not record that flag, and gtest reports the exception as a
    // failure.
    for (const auto& [name, text] : c.flags) EXPECT_EQ(run.recorded().flagTexts.at(name), text) << name;
  }
}

TEST(ParseTest, ChangedMeansSetOnTheCommandLine) {
  TreeRun run;
  run.create().Args = nullptr;
  // A value equal to the default of 4 and an empty --base-url both count as changed, because
  // changed records that the flag appeared, not that its value differs.
  ASSERT_FALSE(run.Execute({"project", "version", "create", "demo", "--upload-concurrency=4", "--base-url", ""}));
  EXPECT_TRUE(run.recorded().changed.at("upload-concurrency"));
  EXPECT_TRUE(run.recorded().changed.at("base-url"));
  EXPECT_FALSE(run.recorded().changed.at("channel"));
  EXPECT_FALSE(run.recorded().changed.at("sdk-version"));
}

TEST(ParseTest, ParserErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A suggestion comes from a prefix ("c" gives completion and config), a different case (PRO,
  // UPDTE) or up to two edits (cnofig). Three edits (xnofig) and hepl get none. -Vx names only x,
  // since V is known. A number too large for an int is "out of range". A badly quoted --file value
  // reports its column.
  const Case cases[] = {
      {{"unknowncommand"}, R"(unknown command "unknowncommand" for "pelmora")"},
      {{"projet"}, "unknown command \"projet\" for \"pelmora\"\n\nDid you mean this?\n\tproject"},
      {{"PRO", "list"}, "unknown command \"PRO\" for \"pelmora\"\n\nDid you mean this?\n\tproject"},
      {{"c"}, "unknown command \"c\" for \"pelmora\"\n\nDid you mean this?\n\tcompletion\n\tconfig"},
      {{"hepl"}, R"(unknown command "hepl" for "pelmora")"},
      {{"cnofig"}, "unknown command \"cnofig\" for \"pelmora\"\n\nDid you mean this?\n\tconfig"},  // two edits
      {{"xnofig"}, R"(unknown command "xnofig" for "pelmora")"},                                   // three edits
      // Groups refuse words that name none of their commands, as the root does.
      {{"project", "unknown", "words"}, R"(unknown command "unknown" for "pelmora project")"},
      {{"project", "shwo", "demo"},
       "unknown command \"shwo\" for \"pelmora project\"\n\nDid you mean this?\n\tshow"},
      {{"--base-url", "x", "project", "version", "crate", "demo", "--json"},
       "unknown command \"crate\" for \"pelmora project version\"\n\nDid you mean this?\n\tcreate"},
      {{"project", "settings", "UPDTE"},
       "unknown command \"UPDTE\" for \"pelmora project settings\"\n\nDid you mean this?\n\tupdate"},
      {{"completion", "bas"}, "unknown command \"bas\" for \"pelmora completion\"\n\nDid you mean this?\n\tbash"},
      {{"--nope"}, "unknown flag: --nope"},
      {{"project", "show", "x", "--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-Vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--base-url"}, "flag needs an argument: --base-url"},
      {{"project", "version", "create", "-f"}, "flag needs an argument: 'f' in -f"},
      {{"project", "version", "create", "--upload-concurrency", "abc"},
       R"(invalid argument "abc" for "-c, --upload-concurrency" flag: invalid syntax)"},
      {{"project", "version", "create", "-c", "99999999999"},
       R"(invalid argument "99999999999" for "-c, --upload-concurrency" flag: value out of range)"},
      {{"project", "show", "x", "--json=maybe"}, R"(invalid argument "maybe" for "--json" flag: invalid syntax)"},
      {{"project", "version", "create", "--file", R"(a"b)"},
       R"(invalid argument "a\"b" for "-f, --file" flag: bare " in non-quoted field at column 2)"},
      {{"project", "version", "create", "--file", R"("ab)"},
       R"(invalid argument "\"ab" for "-f, --file" flag: extraneous or missing " in quoted field at column 1)"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  // Every error must arise before the action runs and before anything is written to either stream.
  for (const auto& c : cases) {
    TreeRun run;
    sdkerrors::Error err = run.Execute(c.args);
    EXPECT_EQ(err.Message(), c.message) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(run.recorded().commandPath.empty()) << "the action ran for " << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out.str(), "");
    EXPECT_EQ(run.err.str(), "");
  }
}

TEST(ParseTest, InheritedBaseURLIsTheSameBeforeOrAfterTheCommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--base-url", " http://x ", "project", "show", "demo"},
           {"project", "show", "demo", "--base-url= http://x "},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TreeRun run;
    std::string seen;
    Command& show = *run.tree.root->FindChild("project")->FindChild("show");
    // Replaces show's action, so it captures the inherited value as the subcommand sees it.
    show.Run = [&seen](Command& self, const std::vector<std::string>&) -> sdkerrors::Error {
      seen = inheritedBaseURL(self);
      return {};
    };
    EXPECT_FALSE(run.Execute(args));
    // The surrounding spaces survive in both positions, so inheritedBaseURL returns the raw flag
    // text wherever the flag stood.
    EXPECT_EQ(seen, " http://x ");
  }
  TreeRun run;
  // Without the flag on the line, the inherited value is the empty string.
  EXPECT_EQ(inheritedBaseURL(*run.tree.root->FindChild("config")), "");
}

TEST(ParseTest, TheActionReceivesTheContextOfExecute) {
  TreeRun run;
  auto cancelled = ctx::WithCancel(ctx::Context());
  sdkerrors::Error cause = sdkerrors::New("stop");
  // The context is cancelled with a cause before Execute. The action reads it back through
  // self.Context(), which shows that Execute hands its own context down.
  cancelled.cancel(cause);
  sdkerrors::Error seen;
  Command& config = *run.tree.root->FindChild("config");
  config.Run = [&seen](Command& self, const std::vector<std::string>&) -> sdkerrors::Error {
    seen = self.Context().Cause();
    return {};
  };
  // Execute still succeeds: a cancelled context alone does not stop the action.
  ASSERT_FALSE(run.tree.root->Execute(cancelled.context, {"config"}));
  EXPECT_EQ(seen, cause);
}

// The help for create: description, usage with its argument placeholder, examples, local flags
// sorted by name with non-zero defaults, and then the root's flags under Global Flags.
const char* createHelp =
    "Create a version\n"
    "\n"
    "Usage:\n"
    "  pelmora project version create <project-name-or-id> [flags]\n"
    "\n"
    "Examples:\n"
    "  pelmora project version create demo --channel package --file app.zip\n"
    "\n"
    "Flags:\n"
    "      --channel string           Project channel\n"
    "      --dir string               Static Site directory\n"
    "  -f, --file strings             Package file path(s)\n"
    "  -h, --help                     help for create\n"
    "      --json                     Output JSON\n"
    "  -c, --upload-concurrency int   Maximum concurrent R2 transfers (1–8) (default 4)\n"
    "\n"
    "Global Flags:\n"
    "      --base-url string   Pelmora base URL\n"
    "  -V, --sdk-version       output the version number\n";

// The root help lists its commands alphabetically and ends with the hint about per-command help.
const char* rootHelp =
    "Pelmora SDK CLI\n"
    "\n"
    "Usage:\n"
    "  pelmora [flags]\n"
    "  pelmora [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  config      Show the resolved configuration\n"
    "  help        Help about any command\n"
    "  project     Manage projects\n"
    "\n"
    "Flags:\n"
    "      --base-url string   Pelmora base URL\n"
    "  -h, --help              help for pelmora\n"
    "  -V, --sdk-version       output the version number\n"
    "\n"
    "Use \"pelmora [command] --help\" for more information about a command.\n";

// A group's help has no Examples and lists its children alphabetically. Its only local flag is -h.
const char* projectHelp =
    "Manage projects\n"
    "\n"
    "Usage:\n"
    "  pelmora project [command]\n"
    "\n"
    "Available Commands:\n"
    "  settings    Manage project settings\n"
    "  show        Show project details and channels\n"
    "  version     Manage project versions\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for project\n"
    "\n"
    "Global Flags:\n"
    "      --base-url string   Pelmora base URL\n"
    "  -V, --sdk-version       output the version number\n"
    "\n"
    "Use \"pelmora project [command] --help\" for more information about a command.\n";

TEST(HelpTest, EveryWayToAskPrintsTheSameLayout) {
  struct Case {
    std::vector<std::string> args;
    const char* help;
  };
  // Help wins over the rest of the line, including --, stray words, too many positionals and -V.
  // Flags are still parsed, though, so an unknown flag after -Vh is an error; that is the nullptr
  // case.
  const Case cases[] = {
      {{}, rootHelp},
      {{"--help"}, rootHelp},
      {{"-h"}, rootHelp},
      {{"help"}, rootHelp},
      {{"--sdk-version=true"}, rootHelp},
      {{"--", "stray"}, rootHelp},
      {{"project"}, projectHelp},
      {{"project", "--help"}, projectHelp},
      {{"help", "project"}, projectHelp},
      {{"project", "version", "create", "--help"}, createHelp},
      {{"project", "version", "create", "-Vh", "--nothing-checked-after=help"}, nullptr},
      {{"help", "project", "version", "create"}, createHelp},
      {{"project", "version", "create", "too", "many", "-h"}, createHelp},
  };
  for (const auto& c : cases) {
    TreeRun run;
    sdkerrors::Error err = run.Execute(c.args);
    if (c.help == nullptr) {
      EXPECT_EQ(err.Message(), "unknown flag: --nothing-checked-after");
      continue;
    }
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(run.out.str(), c.help) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err.str(), "");
    // Help never runs the action.
    EXPECT_TRUE(run.recorded().commandPath.empty());
  }
}

TEST(HelpTest, UnknownHelpTopicPrintsTheRootUsage) {
  TreeRun run;
  ASSERT_FALSE(run.Execute({"help", "nope", "a`b"}));
  std::string rootUsage = rootHelp;
  rootUsage = rootUsage.substr(rootUsage.find("Usage:"));
  // Each unknown word is shown in backquotes, or in double quotes when it holds a backquote,
  // followed by the root usage from "Usage:" on.
  EXPECT_EQ(run.out.str(), "Unknown help topic [`nope` \"a`b\"]\n" + rootUsage);
  TreeRun below;
  ASSERT_FALSE(below.Execute({"help", "project", "nope"}));
  EXPECT_EQ(below.out.str(), "Unknown help topic [`project` `nope`]\n" + rootUsage) << "a typo below a group too";
}

TEST(HelpTest, FlagLinesShowDefaultsThatAreNotZero) {
  bool yes = true;
  bool no = false;
  std::string name;
  std::string channel;
  int page = 0;
  int limit = 0;
  std::vector<std::string> files;
  FlagSet flags;
  flags.BoolVar(&yes, "yes", "y", true, "Skip confirmation");
  flags.BoolVar(&no, "no", "", false, "Plain");
  flags.StringVar(&name, "name", "", "", "Project name");
  flags.StringVar(&channel, "channel", "", "package", "Project channel\nsecond line");
  flags.IntVar(&page, "page", "", 1, "Page number");
  flags.IntVar(&limit, "limit", "", 0, "Versions per page");
  flags.StringsVar(&files, "file", "", "Files");
  // Flags are sorted by name with an aligned type column. A default appears only when it is not
  // zero: true, 1 and "package" show, but false, 0, "" and an empty list do not. A second usage
  // line continues under the description column, and the default goes at the end of the last line.
  EXPECT_EQ(FlagUsages(flags.All()),
            "      --channel string   Project channel\n"
            "                         second line (default \"package\")\n"
            "      --file strings     Files\n"
            "      --limit int        Versions per page\n"
            "      --name string      Project name\n"
            "      --no               Plain\n"
            "      --page int         Page number (default 1)\n"
            "  -y, --yes              Skip confirmation (default true)\n");
}

}  // namespace
}  // namespace pelmora::cli
