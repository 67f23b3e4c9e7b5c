/*
 * Tests shell completion for the command tree at two levels. In process, Complete returns
 * candidates and a path mode for a word list, and the hidden completion command prints them with
 * descriptions and a directive line. Out of process, the fixture program and the real binary print
 * their bash, zsh, fish and PowerShell scripts. Real shells then load those scripts and complete
 * lines: bash through its completion variables, fish with complete -C, and zsh with stubbed
 * completion functions and as an interactive shell on a pseudo-terminal.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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

// Keeps only each candidate's value and drops its description, so cases compare plain lists.
std::vector<std::string> values(const Completions& completions) {
  std::vector<std::string> out;
  for (const auto& candidate : completions.Candidates) out.push_back(candidate.Value);
  return out;
}

// Lookup for positional values. Any call for a kind other than Project fails the test. It always
// returns the same three names, which Complete filters by the typed prefix ("d" leaves demo and
// demo-site).
std::vector<std::string> projects(const ctx::Context&, ValueKind kind, const std::vector<std::string>&) {
  EXPECT_EQ(kind, ValueKind::Project);
  return {"demo", "demo-site", "other"};
}

TEST(CompleteTest, CommandsFlagsAndValues) {
  constexpr auto none = PathCompletion::None;
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> candidates;
    PathCompletion paths;
  };
  // Commands come in the tree's order, not alphabetically. A bare "-" lists each flag's long form
  // before its short one. A word after an unknown command gets nothing, even under a group.
  const Case cases[] = {
      {{"pro"}, {"project"}, none},
      {{""}, {"config", "project", "help", "completion"}, none},
      {{"--base-url", "http://x", "pro"}, {"project"}, none},
      {{"project", ""}, {"show", "version", "settings"}, none},
      {{"project", "version", "create", "--ch"}, {"--channel"}, none},
      {{"project", "show", "--b"}, {"--base-url"}, none},
      {{"completion", "-"}, {"--help", "-h", "--sdk-version", "-V", "--base-url"}, none},
      {{"help", "project", "v"}, {"version"}, none},
      {{"nope", ""}, {}, none},
      {{"project", "nope", ""}, {}, none},  // after a typo under a group, as under the root
      // A flag's fixed set, after it or after its "=".
      {{"project", "version", "create", "--channel", ""}, {"package", "static-site"}, none},
      {{"project", "version", "create", "--channel", "s"}, {"static-site"}, none},
      {{"project", "version", "create", "--channel=p"}, {"package"}, none},
      {{"project", "version", "create", "--json=f"}, {"false"}, none},
      // Files and folders only where a flag names one.
      {{"project", "version", "create", "--file", ""}, {}, PathCompletion::Files},
      {{"project", "version", "create", "--file=di"}, {}, PathCompletion::Files},
      {{"project", "version", "create", "-f", "a"}, {}, PathCompletion::Files},
      {{"project", "version", "create", "--dir", "d"}, {}, PathCompletion::Directories},
      {{"project", "version", "create", "--upload-concurrency", ""}, {}, none},
      {{"project", "version", "create", "--nope=x"}, {}, none},
      // Positional arguments: a project, then nothing.
      {{"project", "version", "create", "--json", "d"}, {"demo", "demo-site"}, none},
      {{"project", "version", "create", "--channel", "package", ""}, {"demo", "demo-site", "other"}, none},
      {{"project", "version", "create", "demo", ""}, {}, none},
      {{"project", "version", "create", "--", "o"}, {"other"}, none},
      {{"project", "show", "demo", ""}, {}, none},
      {{"config", ""}, {}, none},
      {{"completion", "bash", ""}, {}, none},
  };
  // Paths asks the shell to offer files (--file) or folders (--dir) while candidates stay empty.
  // The project lookup serves only the first positional; after it, and for commands without
  // positionals, nothing is offered.
  for (const auto& c : cases) {
    std::ostringstream out, err;
    auto tree = testing::NewTestTree(out, err);
    // The words are those after the program name; the last is the word under the cursor and may be
    // empty.
    Completions completions = Complete(*tree.root, c.words, projects);
    EXPECT_EQ(values(completions), c.candidates) << ::testing::PrintToString(c.words);
    EXPECT_EQ(completions.Paths, c.paths) << ::testing::PrintToString(c.words);
  }
}

TEST(CompleteTest, TheLookupSeesTheWholeLine) {
  std::ostringstream out, err;
  auto tree = testing::NewTestTree(out, err);
  std::vector<std::string> seen;
  auto lookup = [&seen](const ctx::Context&, ValueKind, const std::vector<std::string>& words) {
    seen = words;
    return std::vector<std::string>{};
  };
  // The lookup receives every word, including the inherited flag before the command. An empty
  // result gives no candidates.
  const std::vector<std::string> words = {"--base-url", "http://x", "project", "show", ""};
  EXPECT_TRUE(Complete(*tree.root, words, lookup).Candidates.empty());
  EXPECT_EQ(seen, words);
}

TEST(CompleteTest, HiddenCommandPrintsCandidatesWithDescriptionsThenTheDirective) {
  // Each candidate is one line, with its description after a tab, followed by a directive line:
  // :nofiles after candidates, or :files or :dirs alone for paths.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"project", "version", "create", "--j"}, "--json\tOutput JSON\n:nofiles\n"},
      {{"project", "version", "create", "--channel", ""}, "package\nstatic-site\n:nofiles\n"},
      {{"project", "version", "create", "--file", ""}, ":files\n"},
      {{"project", "version", "create", "--dir", ""}, ":dirs\n"},
  };
  for (const auto& [words, printed] : cases) {
    std::ostringstream out, err;
    auto tree = testing::NewTestTree(out, err);
    // The hidden command is the root's child named completeCommandName, and the words to complete
    // are its arguments.
    std::vector<std::string> args = {completeCommandName};
    args.insert(args.end(), words.begin(), words.end());
    ASSERT_FALSE(tree.root->Execute({}, args));
    EXPECT_EQ(out.str(), printed) << ::testing::PrintToString(words);
  }
}

// Values holding a newline, tab or other control character are dropped, since each candidate must
// fit on one tab-separated line.
TEST(CompleteTest, AValueThatWouldBreakItsLineIsLeftOut) {
  std::ostringstream out;
  Command root("tool", "A tool");
  root.SetOut(out);
  auto show = std::make_unique<Command>("show <project>", "Show a project");
  show->ArgKinds = {ValueKind::Project};
  root.AddCommand(std::move(show));
  root.AddCommand(newCompleteCommand([](const ctx::Context&, ValueKind, const std::vector<std::string>&) {
    return std::vector<std::string>{"good", "two\nlines", "tab\tbed", "bell\a"};
  }));
  ASSERT_FALSE(root.Execute({}, {completeCommandName, "show", ""}));
  EXPECT_EQ(out.str(), "good\n:nofiles\n");
}

// Writes text into its own temporary folder. dir_ is declared before path_, so the folder exists
// when path_ is initialized, and it lives as long as the ScriptFile.
class ScriptFile {
 public:
  explicit ScriptFile(const std::string& text) : path_(dir_.Write("script", text)) {}
  std::string path() const { return path_.string(); }

 private:
  testsupport::TempDir dir_;
  fs::path path_;
};

// Runs program with args and returns its standard output, failing the test on a non-zero exit. It
// is used to fetch completion scripts.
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
  // The driver sources the script and checks that pelmora got a completion. It sets COMP_LINE,
  // with COMP_POINT at its end, calls _pelmora_complete directly and prints COMPREPLY one entry
  // per line. "bash" fills $0, so the script path and the line become $1 and $2.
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
  // With several candidates, bash pads each name to a column and adds the description in
  // parentheses. A single candidate comes back as the bare name.
  EXPECT_EQ(bashComplete(withDescriptions, program + " project s"),
            "show      (Show project details and channels)\nsettings  (Manage project settings)\n");
  EXPECT_EQ(bashComplete(plain, program + " project s"), "show\nsettings\n");
  // No candidates give one empty line, since printf runs once when the array is empty.
  EXPECT_EQ(bashComplete(plain, program + " nothing "), "\n");
}

// A folder with a file and a folder that both begin with "a".
class Files {
 public:
  Files() {
    std::ofstream(dir_ / "app.zip") << "zip";
    fs::create_directory(dir_ / "assets");
  }
  std::string Dir() const { return dir_.Path().string(); }

 private:
  testsupport::TempDir dir_;
};

TEST(BashCompletionTest, CompletesValuesAndFilesOnlyWhereTheyAreExpected) {
  std::string bash = script(COMPLETION_FIXTURE_BINARY, {"completion", "bash"});
  const std::string program = std::string(COMPLETION_FIXTURE_BINARY) + " ";
  Files files;
  const std::string dir = files.Dir();
  // Values complete after a space or after "=". Files appear only for --file and folders only for
  // --dir. A project slot, or a command without positionals, offers no files, which gives the
  // single empty line.
  const std::pair<std::string, std::string> cases[] = {
      {"project version create --channel ", "package\nstatic-site\n"},
      // Readline replaces only what follows the "=".
      {"project version create --channel=st", "static-site\n"},
      {"project version create --json=t", "true\n"},
      {"project version create --file " + dir + "/a", dir + "/app.zip\n" + dir + "/assets\n"},
      {"project version create --file=" + dir + "/a", dir + "/app.zip\n" + dir + "/assets\n"},
      {"project version create --dir " + dir + "/a", dir + "/assets\n"},
      {"project show d", "demo\ndemo-site\n"},
      {"project show demo " + dir + "/a", "\n"},
      {"config " + dir + "/a", "\n"},
  };
  // Readline sorts what it shows; compgen lists files in the folder's order.
  auto sorted = [](const std::string& lines) {
    std::multiset<std::string> each;
    std::istringstream in(lines);
    // A multiset keeps duplicates, so a candidate listed twice still fails the comparison.
    for (std::string line; std::getline(in, line);) each.insert(line);
    return each;
  };
  for (const auto& [line, completed] : cases) {
    EXPECT_EQ(sorted(bashComplete(bash, program + line)), sorted(completed)) << line;
  }
}

TEST(BashCompletionTest, TheRealProgramCompletesItsOwnCommands) {
  std::string bash = script(PELMORA_BINARY, {"completion", "bash"});
  EXPECT_EQ(bashComplete(bash, std::string(PELMORA_BINARY) + " complet"), "completion\n");
  EXPECT_EQ(bashComplete(bash, std::string(PELMORA_BINARY) + " --sdk"), "--sdk-version\n");
  // The completion command's children are shell names, so "z" gives only zsh.
  EXPECT_EQ(bashComplete(bash, std::string(PELMORA_BINARY) + " completion z"), "zsh\n");
}

TEST(BashCompletionTest, TheRealProgramOffersThePublishingFlags) {
  std::string bash = script(PELMORA_BINARY, {"completion", "bash"});
  const std::string program = PELMORA_BINARY;
  // The publishing flags exist on upload, deploy-site and project version create. The exception is
  // --exclude, which upload lacks.
  const std::pair<std::string, std::string> cases[] = {
      {" upload --dr", "--dry-run\n"},
      {" upload --js", "--json\n"},
      {" upload --ex", "\n"},  // no candidate: an empty reply
      {" deploy-site --ex", "--exclude\n"},
      {" deploy-site --dr", "--dry-run\n"},
      {" deploy-site --js", "--json\n"},
      {" project version create --ex", "--exclude\n"},
      {" project version create --dr", "--dry-run\n"},
      {" upload --veri", "--verify\n"},
      {" deploy-site --veri", "--verify\n"},
      {" project version create --veri", "--verify\n"},
      {" upload --ev", "--events\n"},
      {" deploy-site --ev", "--events\n"},
      {" project version create --ev", "--events\n"},
      {" upload --li", "--limit-rate\n"},
      {" deploy-site --li", "--limit-rate\n"},
      {" project version create --li", "--limit-rate\n"},
  };
  for (const auto& [line, completed] : cases) EXPECT_EQ(bashComplete(bash, program + line), completed) << line;
}

// A directory whose "pelmora" is the given program, for shells that find the
// program by name; it also serves as the shells' home.
class ProgramOnPath {
 public:
  // The link is always called pelmora, so scripts that register for pelmora also complete the
  // fixture.
  explicit ProgramOnPath(const std::string& program) { fs::create_symlink(program, dir_ / "pelmora"); }
  const fs::path& dir() const { return dir_.Path(); }
  std::map<std::string, std::string> Env() const {
    const std::string dir = dir_.Path().string();
    // PATH puts this folder first, and HOME and the XDG folders point here, so the shells' home
    // and config folders are this temporary one.
    return {{"PATH", dir + ":/usr/bin:/bin"}, {"HOME", dir}, {"XDG_CONFIG_HOME", dir}, {"XDG_DATA_HOME", dir}};
  }

 private:
  testsupport::TempDir dir_;
};

// Runs a shell in that environment, fails the test on a non-zero exit, and returns its standard
// output.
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
    // complete -C prints what fish would offer for the line, with each description after a tab.
    return shellOutput({"/usr/bin/fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", file.path(), line},
                       path);
  };
  EXPECT_EQ(complete(withDescriptions, "pelmora pro"), "project\tManage projects\n");
  EXPECT_EQ(complete(plain, "pelmora pro"), "project\n");
  EXPECT_EQ(complete(withDescriptions, "pelmora project version create --ch"), "--channel\tProject channel\n");
  // The files go into the PATH folder itself. fish lists a folder with a trailing slash.
  std::ofstream(path.dir() / "app.zip") << "zip";
  fs::create_directory(path.dir() / "assets");
  const std::string dir = path.dir().string();
  EXPECT_EQ(complete(plain, "pelmora project version create --file " + dir + "/a"),
            dir + "/app.zip\n" + dir + "/assets/\n");
}

TEST(FishCompletionTest, TheRealProgramOffersThePublishingFlagsWithTheirHelp) {
  ProgramOnPath path(PELMORA_BINARY);
  ScriptFile withDescriptions(script(PELMORA_BINARY, {"completion", "fish"}));
  auto complete = [&](const std::string& line) {
    return shellOutput(
        {"/usr/bin/fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", withDescriptions.path(), line},
        path);
  };
  EXPECT_EQ(complete("pelmora deploy-site --ex"),
            "--exclude\tLeave out site files matching a .gitignore-style pattern (repeatable)\n");
  EXPECT_EQ(complete("pelmora upload --dr"),
            "--dry-run\tCheck everything and show what would be published, without sending it\n");
  EXPECT_EQ(complete("pelmora project version create --ev"),
            "--events\tWrite the run's events as JSON lines to this file (- for standard error)\n");
}

TEST(FishCompletionTest, CompletesValuesAndFilesOnlyWhereTheyAreExpected) {
  ProgramOnPath path(COMPLETION_FIXTURE_BINARY);
  ScriptFile plain(script(COMPLETION_FIXTURE_BINARY, {"completion", "fish", "--no-descriptions"}));
  Files files;
  const std::string dir = files.Dir();
  // Unlike bash, fish keeps "--flag=" in each candidate after "=". Folders end in a slash, and no
  // candidate gives empty output.
  const std::pair<std::string, std::string> cases[] = {
      {"pelmora project version create --channel ", "package\nstatic-site\n"},
      {"pelmora project version create --channel=st", "--channel=static-site\n"},
      {"pelmora project version create --file=" + dir + "/a",
       "--file=" + dir + "/app.zip\n--file=" + dir + "/assets/\n"},
      {"pelmora project version create --dir " + dir + "/a", dir + "/assets/\n"},
      {"pelmora project show d", "demo\ndemo-site\n"},
      {"pelmora project show demo " + dir + "/a", ""},
      {"pelmora config " + dir + "/a", ""},
  };
  for (const auto& [line, completed] : cases) {
    std::string listed = shellOutput(
        {"/usr/bin/fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", plain.path(), line}, path);
    EXPECT_EQ(listed, completed) << line;
  }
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
  // zsh -c takes "zsh" as $0 and the script as $1. The driver shifts the script off, makes the
  // remaining words the words array and sets CURRENT to their count, so the last word is
  // completed.
  auto complete = [&](const ScriptFile& file, std::vector<std::string> words) {
    std::vector<std::string> argv = {"/usr/bin/zsh", "-f", "-c", driver, "zsh", file.path()};
    argv.insert(argv.end(), words.begin(), words.end());
    return shellOutput(argv, path);
  };
  // Sourcing the script calls compdef, which the stub prints, so every output starts with this
  // line. The _describe stub prints name:description pairs.
  const std::string registered = "compdef _pelmora pelmora\n";
  EXPECT_EQ(complete(withDescriptions, {"pelmora", "project", "s"}),
            registered + "show:Show project details and channels\nsettings:Manage project settings\n");
  EXPECT_EQ(complete(plain, {"pelmora", "project", "s"}), registered + "show\nsettings\n");
  EXPECT_EQ(complete(plain, {"pelmora", "pro"}), registered + "project\n");
  // For --file the script hands off to _files instead of listing candidates.
  EXPECT_EQ(complete(plain, {"pelmora", "project", "version", "create", "--file", ""}), registered + "<files>\n");
}

// An interactive zsh on a pseudo-terminal with its completion system and
// the script loaded. Its compadd also prints each match it adds, so that a
// test sees what TAB offers, whatever the screen shows.
class InteractiveZsh {
 public:
  // Starts zsh without startup files in interactive mode on a terminal, which line editing and key
  // bindings need. The three setup commands run in order: load the completion system and script,
  // wrap compadd, bind Ctrl-T.
  InteractiveZsh(const ProgramOnPath& path, const std::string& scriptPath)
      : shell_({.args = {"/usr/bin/zsh", "-f", "-i"}, .env = withTerminal(path.Env()), .terminal = true}) {
    // compinit -u uses directories without the security prompt, and -D writes no dump file into
    // the home.
    run("autoload -U compinit && compinit -u -D && source " + scriptPath);
    // Calls with -O, -A or -D, which fill or filter arrays instead of adding matches, go straight
    // to the builtin. Any other call first collects its matches with -O, prints each as
    // MATCH:value, and then adds them for real.
    run("compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd \"$@\"; return; fi; "
        "local -a found; builtin compadd -O found \"$@\"; print -rl -- ${found/#/MATCH:}; builtin compadd \"$@\"; }");
    // Ctrl-T completes, then marks that it is done: nothing is typed ahead
    // while the completion system runs, which could change what it does.
    run("complete-then-mark() { zle complete-word; print -r -- COMPLETED$(( ++completions )).; }; "
        "zle -N complete-then-mark; bindkey '^T' complete-then-mark");
  }

  // The matches offered for `line` once completion ran at its end, sorted;
  // the completion system may add one more than once.
  std::vector<std::string> Complete(const std::string& line) {
    size_t start = shell_.Output().size();
    // \x14 is Ctrl-T, bound to complete-then-mark in the constructor.
    shell_.Write(line + "\x14");
    // Each completion prints a numbered marker, and the trailing dot keeps COMPLETED1. from
    // matching inside COMPLETED10.
    shell_.WaitForOutput("COMPLETED" + std::to_string(++completions_) + ".");
    // Ctrl-U drops the line, then a command marks the end.
    std::string output = run("\x15print", start);
    std::set<std::string> matches;
    // A match ends at the line's end, leaving out the terminal's carriage return.
    static const std::regex match("MATCH:([^\r\n]*)");
    for (std::sregex_iterator it(output.begin(), output.end(), match), end; it != end; ++it) {
      matches.insert((*it)[1]);
    }
    return {matches.begin(), matches.end()};
  }

 private:
  static std::map<std::string, std::string> withTerminal(std::map<std::string, std::string> env) {
    // Adds TERM for the pseudo-terminal, since ProgramOnPath's environment sets none.
    env["TERM"] = "xterm";
    return env;
  }

  // Runs `command` and returns the output from `start` on once it ended: it
  // is followed by printing a marker that its typed text does not show.
  std::string run(const std::string& command, size_t start = 0) {
    ++commands_;
    // The marker prints only if the command succeeded, because it is joined with &&.
    shell_.Write(command + " && print -r -- DONE$((" + std::to_string(commands_) + "+0))\r");
    const std::string marker = "DONE" + std::to_string(commands_);
    std::string output = shell_.WaitForOutput(marker);
    // The marker must lie at or after start, so an earlier command's marker cannot satisfy this
    // one.
    EXPECT_NE(output.find(marker, start), std::string::npos) << output;
    return output.substr(start);
  }

  testsupport::Process shell_;
  // Both counters only grow, so every DONE and COMPLETED marker is unique in the shell's output.
  int commands_ = 0;
  int completions_ = 0;
};

TEST(ZshCompletionTest, TheRealCompletionSystemOffersValuesAndFilesWhereExpected) {
  ProgramOnPath path(COMPLETION_FIXTURE_BINARY);
  ScriptFile plain(script(COMPLETION_FIXTURE_BINARY, {"completion", "zsh", "--no-descriptions"}));
  Files files;
  const std::string dir = files.Dir();
  InteractiveZsh zsh(path, plain.path());
  using Matches = std::vector<std::string>;
  // The real completion system reports file matches without their folder. The project's and
  // config's positional slots still offer no files.
  const std::pair<std::string, Matches> cases[] = {
      {"pelmora pro", {"project"}},
      {"pelmora project version create --channel ", {"package", "static-site"}},
      {"pelmora project version create --channel=st", {"static-site"}},
      {"pelmora project version create --file=" + dir + "/a", {"app.zip", "assets"}},
      {"pelmora project version create --dir " + dir + "/a", {"assets"}},
      {"pelmora project show d", {"demo", "demo-site"}},
      {"pelmora project show demo " + dir + "/a", {}},
      {"pelmora config " + dir + "/a", {}},
  };
  for (const auto& [line, matches] : cases) EXPECT_EQ(zsh.Complete(line), matches) << line;
}

TEST(CompletionScriptTest, EveryShellRegistersForTheProgramAndHasAPlainVariant) {
  // Each script must contain its shell's registration line and call the hidden command, and
  // --no-descriptions must change the script.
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
  // bash -n checks the script's syntax without running it.
  ProcessResult result = RunProcess({.args = {"/bin/bash", "-n", file.path()}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

}  // namespace
}  // namespace pelmora::cli
