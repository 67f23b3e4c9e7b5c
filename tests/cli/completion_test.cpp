#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/completion.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "test_tree.h"

namespace pelmora::cli {
namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::RunProcess;

std::vector<std::string> values(const Completions& completions) {
  std::vector<std::string> out;
  for (const auto& candidate : completions.Candidates) out.push_back(candidate.Value);
  return out;
}

TEST(CompleteTest, CommandAndFlagNames) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> candidates;
    bool files;
  };
  const Case cases[] = {
      {{"pro"}, {"project"}, false},
      {{""}, {"config", "project", "help", "completion"}, false},
      {{"--base-url", "http://x", "pro"}, {"project"}, false},
      {{"project", ""}, {"show", "version", "settings"}, false},
      {{"project", "version", "create", "--ch"}, {"--channel"}, false},
      {{"project", "version", "create", "--upload-concurrency", ""}, {}, true},
      {{"project", "version", "create", "-f", "a"}, {}, true},
      {{"project", "version", "create", "--json", ""}, {}, true},
      {{"project", "version", "create", "--", "--"}, {}, true},
      {{"project", "show", "--b"}, {"--base-url"}, false},
      {{"completion", "-"}, {"--help", "-h", "--sdk-version", "-V", "--base-url"}, false},
      {{"help", "project", "v"}, {"version"}, false},
      {{"nope", ""}, {}, false},
      {{"project", "nope", ""}, {}, false},  // after a typo under a group, as under the root
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    auto tree = testing::NewTestTree(out, err);
    Completions completions = Complete(*tree.root, c.words);
    EXPECT_EQ(values(completions), c.candidates) << ::testing::PrintToString(c.words);
    EXPECT_EQ(completions.Files, c.files) << ::testing::PrintToString(c.words);
  }
}

TEST(CompleteTest, HiddenCommandPrintsCandidatesWithDescriptionsThenTheDirective) {
  std::ostringstream out, err;
  auto tree = testing::NewTestTree(out, err);
  ASSERT_FALSE(tree.root->Execute({}, {completeCommandName, "project", "version", "create", "--j"}));
  EXPECT_EQ(out.str(), "--json\tOutput JSON\n:nofiles\n");
}

class ScriptFile {
 public:
  explicit ScriptFile(const std::string& text) : path_(dir_.Write("script", text)) {}
  std::string path() const { return path_.string(); }

 private:
  testsupport::TempDir dir_;
  fs::path path_;
};

std::string script(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = RunProcess({.args = argv});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

// Sources the script in bash and completes `line` as if TAB was pressed at its end.
std::string bashComplete(const std::string& scriptText, const std::string& line) {
  ScriptFile file(scriptText);
  const char* driver =
      "source \"$1\" && complete -p pelmora >/dev/null && "
      "COMP_LINE=\"$2\" && COMP_POINT=${#COMP_LINE} && _pelmora_complete && printf '%s\\n' \"${COMPREPLY[@]}\"";
  ProcessResult result =
      RunProcess({.args = {"/bin/bash", "--norc", "--noprofile", "-c", driver, "bash", file.path(), line}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

TEST(BashCompletionTest, CompletesCommandsOfTheTree) {
  std::string withDescriptions = script(COMPLETION_FIXTURE_BINARY, {"completion", "bash"});
  std::string plain = script(COMPLETION_FIXTURE_BINARY, {"completion", "bash", "--no-descriptions"});
  const std::string program = COMPLETION_FIXTURE_BINARY;

  EXPECT_EQ(bashComplete(withDescriptions, program + " pro"), "project\n");
  EXPECT_EQ(bashComplete(withDescriptions, program + " --base-url x project ver"), "version\n");
  EXPECT_EQ(bashComplete(withDescriptions, program + " project version create --up"), "--upload-concurrency\n");
  EXPECT_EQ(bashComplete(withDescriptions, program + " project s"),
            "show      (Show project details and channels)\nsettings  (Manage project settings)\n");
  EXPECT_EQ(bashComplete(plain, program + " project s"), "show\nsettings\n");
  EXPECT_EQ(bashComplete(plain, program + " nothing "), "\n");
}

TEST(BashCompletionTest, TheRealProgramCompletesItsOwnCommands) {
  std::string bash = script(PELMORA_BINARY, {"completion", "bash"});
  EXPECT_EQ(bashComplete(bash, std::string(PELMORA_BINARY) + " complet"), "completion\n");
  EXPECT_EQ(bashComplete(bash, std::string(PELMORA_BINARY) + " --sdk"), "--sdk-version\n");
  EXPECT_EQ(bashComplete(bash, std::string(PELMORA_BINARY) + " completion z"), "zsh\n");
}

// A directory whose "pelmora" is the given program, for shells that find the
// program by name; it also serves as the shells' home.
class ProgramOnPath {
 public:
  explicit ProgramOnPath(const std::string& program) { fs::create_symlink(program, dir_ / "pelmora"); }
  const fs::path& dir() const { return dir_.Path(); }
  std::map<std::string, std::string> Env() const {
    const std::string dir = dir_.Path().string();
    return {{"PATH", dir + ":/usr/bin:/bin"}, {"HOME", dir}, {"XDG_CONFIG_HOME", dir}, {"XDG_DATA_HOME", dir}};
  }

 private:
  testsupport::TempDir dir_;
};

std::string shellOutput(const std::vector<std::string>& argv, const ProgramOnPath& path) {
  ProcessResult result = RunProcess({.args = argv, .env = path.Env()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

TEST(FishCompletionTest, CompletesCommandsFlagsAndFiles) {
  ProgramOnPath path(COMPLETION_FIXTURE_BINARY);
  ScriptFile withDescriptions(script(COMPLETION_FIXTURE_BINARY, {"completion", "fish"}));
  ScriptFile plain(script(COMPLETION_FIXTURE_BINARY, {"completion", "fish", "--no-descriptions"}));
  auto complete = [&path](const ScriptFile& file, const std::string& line) {
    return shellOutput({"/usr/bin/fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", file.path(), line},
                       path);
  };
  EXPECT_EQ(complete(withDescriptions, "pelmora pro"), "project\tManage projects\n");
  EXPECT_EQ(complete(plain, "pelmora pro"), "project\n");
  EXPECT_EQ(complete(withDescriptions, "pelmora project version create --ch"), "--channel\tProject channel\n");
  std::ofstream(path.dir() / "app.zip") << "zip";
  fs::create_directory(path.dir() / "assets");
  const std::string dir = path.dir().string();
  EXPECT_EQ(complete(plain, "pelmora project version create --file " + dir + "/a"),
            dir + "/app.zip\n" + dir + "/assets/\n");
}

TEST(ZshCompletionTest, HandsCandidatesToTheCompletionSystem) {
  ProgramOnPath path(COMPLETION_FIXTURE_BINARY);
  ScriptFile withDescriptions(script(COMPLETION_FIXTURE_BINARY, {"completion", "zsh"}));
  ScriptFile plain(script(COMPLETION_FIXTURE_BINARY, {"completion", "zsh", "--no-descriptions"}));
  // Stand-ins for the completion system's functions print what they receive.
  const char* driver =
      "compdef() { print -r -- \"compdef $*\"; }\n"
      "_describe() { local name=$4; print -rl -- \"${(@P)name}\"; }\n"
      "compadd() { local name=$2; print -rl -- \"${(@P)name}\"; }\n"
      "_files() { print -r -- '<files>'; }\n"
      "source $1; shift; words=(\"$@\"); CURRENT=$#words; _pelmora\n";
  auto complete = [&](const ScriptFile& file, std::vector<std::string> words) {
    std::vector<std::string> argv = {"/usr/bin/zsh", "-f", "-c", driver, "zsh", file.path()};
    argv.insert(argv.end(), words.begin(), words.end());
    return shellOutput(argv, path);
  };
  const std::string registered = "compdef _pelmora pelmora\n";
  EXPECT_EQ(complete(withDescriptions, {"pelmora", "project", "s"}),
            registered + "show:Show project details and channels\nsettings:Manage project settings\n");
  EXPECT_EQ(complete(plain, {"pelmora", "project", "s"}), registered + "show\nsettings\n");
  EXPECT_EQ(complete(plain, {"pelmora", "pro"}), registered + "project\n");
  EXPECT_EQ(complete(plain, {"pelmora", "project", "version", "create", "--file", ""}), registered + "<files>\n");
}

TEST(CompletionScriptTest, EveryShellRegistersForTheProgramAndHasAPlainVariant) {
  const std::pair<const char*, const char*> shells[] = {
      {"bash", "complete -F _pelmora_complete pelmora\n"},
      {"zsh", "compdef _pelmora pelmora\n"},
      {"fish", "complete -c pelmora -f -a '(__pelmora_complete)'\n"},
      {"powershell", "Register-ArgumentCompleter -CommandName 'pelmora' -Native"},
  };
  for (const auto& [shell, registration] : shells) {
    std::string withDescriptions = script(PELMORA_BINARY, {"completion", shell});
    std::string plain = script(PELMORA_BINARY, {"completion", shell, "--no-descriptions"});
    EXPECT_NE(withDescriptions.find(registration), std::string::npos) << shell;
    EXPECT_NE(withDescriptions.find(completeCommandName), std::string::npos) << shell;
    EXPECT_NE(withDescriptions, plain) << shell;
  }
}

TEST(CompletionScriptTest, BashScriptParses) {
  ScriptFile file(script(PELMORA_BINARY, {"completion", "bash"}));
  ProcessResult result = RunProcess({.args = {"/bin/bash", "-n", file.path()}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

}  // namespace
}  // namespace pelmora::cli
