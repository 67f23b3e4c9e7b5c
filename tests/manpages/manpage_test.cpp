/*
 * Checks the generated man pages against the program's own help and against the roff tools. Each
 * test builds pages into a temporary directory through ProgramPages, renders them with `man -l`
 * and splits the text into Sections by heading. `--help` output is split the same way, and
 * pageFlags and helpFlags bring both flag layouts to one "tag | text" form so they can be compared
 * as strings. Other tests lint every page with groff and mandoc, check the date, exit status,
 * environment and example sections, and compare the root page's ENVIRONMENT tags with the variable
 * names found in the sources. The last test writes pages for a small fixture tree whose texts hold
 * characters roff would otherwise interpret.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/help.h"
#include "commands/root.h"
#include "manpages/manpage.h"
#include "support/files.h"
#include "support/lines.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora::manpages {
namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

// The lines of each section, without their indent, as a page or a help
// text shows them.
using Sections = std::map<std::string, std::vector<std::string>>;

// Stream extraction splits on any whitespace and the words are rejoined with single blanks, so "
// a\t b " becomes "a b" and a blank line becomes "".
std::string squeezed(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The page as `man -l` shows it: plain text, too wide for any line to wrap.
std::string rendered(const fs::path& page) {
  // MANWIDTH 250 keeps lines from being refilled, so line-by-line comparisons hold; the UTF-8
  // locale keeps characters such as "–" as written, and MANPAGER cat prints instead of paging.
  ProcessResult result = RunProcess({.args = {"/usr/bin/man", "-l", page.string()},
                                     .env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "250"}, {"MANPAGER", "cat"}}});
  // EXPECT rather than ASSERT, so the output is still returned and the caller's comparisons still
  // run; any text on stderr, such as a warning, fails the test.
  EXPECT_EQ(result.exitCode, 0) << page << result.err;
  EXPECT_EQ(result.err, "") << page;
  return result.out;
}

// Flag entries of a rendered page: the flag at the section's indent, its
// text below, further in.
std::vector<std::string> pageFlags(const std::vector<std::string>& lines) {
  std::vector<std::string> flags;
  for (const std::string& line : lines) {
    // A line whose first non-blank is in column 7 starts a flag entry; lines indented further
    // continue the text of the entry before.
    bool flagLine = line.find_first_not_of(' ') == 7;
    if (flagLine) {
      // " |" marks where the tag ends. Continuation lines append " text", so "-o, --out string"
      // then "Where to write" gives "-o, --out string | Where to write", the form helpFlags
      // builds. Lines before the first flag are dropped.
      flags.push_back(squeezed(line) + " |");
    } else if (!flags.empty()) {
      flags.back() += " " + squeezed(line);
    }
  }
  return flags;
}

// Section headings start at the line's start: "Usage:" in a help text,
// "SYNOPSIS" on a page. Any other line there ends the section before it.
Sections sectionsOf(const std::string& text, const std::regex& heading) {
  Sections sections;
  std::string current;
  for (const std::string& line : testsupport::LinesOf(text)) {
    // The whole line must match the heading pattern, and the heading line itself, e.g. "Flags:" or
    // "OPTIONS", becomes the key.
    if (std::regex_match(line, heading)) {
      current = line;
    } else if (!line.empty() && line[0] != ' ') {
      current.clear();
    } else if (!current.empty() && !squeezed(line).empty()) {
      sections[current].push_back(line);
    }
  }
  return sections;
}

// Page headings are capitals and blanks, as in "OPTIONS INHERITED FROM PARENT COMMANDS".
Sections pageSections(const std::string& text) { return sectionsOf(text, std::regex("[A-Z][A-Z ]*")); }

// Help headings start with a capital and end in a colon, as in "Global Flags:".
Sections helpSections(const std::string& text) { return sectionsOf(text, std::regex("[A-Z][A-Za-z ]*:")); }

// Flag entries of a help text in the form pageFlags gives them.
std::vector<std::string> helpFlags(const std::vector<std::string>& lines) {
  // Two blanks, then either a short and a long flag ("-o, --out") or four blanks in place of the
  // short flag, an optional type word, at least three blanks, and the description. "  -o, --out
  // string   Where to write" yields "-o, --out", " string" and "Where to write".
  static const std::regex flagLine(" {2}(-., --\\S+|    --\\S+)( \\S+)? {3,}(.*)");
  std::vector<std::string> flags;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, flagLine)) {
      flags.push_back(squeezed(match[1].str() + match[2].str()) + " | " + squeezed(match[3].str()));
    } else if (!flags.empty()) {
      flags.back() += " " + squeezed(line);
    }
  }
  return flags;
}

// Squeezing each line makes indentation and spacing differences between a page and a help text
// irrelevant.
std::vector<std::string> squeezedLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(squeezed(line));
  return out;
}

// Depth-first walk that records each command's path of names from the root, the root itself as the
// empty path. A root with "project" holding "list" gives {}, {project}, {project, list}; each
// child gets its own copy so siblings do not share a path.
void collect(cli::Command& command, std::vector<std::vector<std::string>>& paths, std::vector<std::string> path) {
  paths.push_back(path);
  for (cli::Command* child : cli::ListedCommands(command)) {
    std::vector<std::string> below = path;
    below.push_back(child->Name());
    collect(*child, paths, below);
  }
}

// Passed to the generator, then looked for in each page's source as its date field.
constexpr const char* pageDate = "2024-02-29";

// The program's pages, written into a fresh directory.
class ProgramPages {
 public:
  ProgramPages() {
    // Runs the page generator with the output directory and the date as its two arguments.
    ProcessResult generated = RunProcess({.args = {PELMORA_MANPAGES_BINARY, dir_.Path().string(), pageDate}});
    EXPECT_EQ(generated.exitCode, 0) << generated.err;
  }
  // "pelmora-upload" maps to "pelmora-upload.1" in the directory.
  fs::path Page(const std::string& name) const { return dir_ / (name + ".1"); }
  const fs::path& Dir() const { return dir_.Path(); }

 private:
  TempDir dir_;
};

TEST(ManPagesTest, EveryCommandsPageShowsTheSynopsisAndOptionsOfItsHelp) {
  ProgramPages pages;
  const fs::path& dir = pages.Dir();

  std::istringstream in;
  std::ostringstream out, err;
  // The command tree is built in-process with empty streams only to enumerate the commands; the
  // help itself comes from running the binary.
  auto root = commands::NewRootCommand(in, out, err);
  std::vector<std::vector<std::string>> paths;
  collect(*root, paths, {});
  std::vector<std::string> expectedFiles;
  for (const auto& path : paths) {
    std::string name = "pelmora";
    // {project, version, create} gives "pelmora-project-version-create", so the file is
    // "pelmora-project-version-create.1".
    for (const auto& word : path) name += "-" + word;
    expectedFiles.push_back(name + ".1");
    // Names the command in every failure reported in the rest of this iteration.
    SCOPED_TRACE(name);

    std::vector<std::string> args = {PELMORA_BINARY};
    args.insert(args.end(), path.begin(), path.end());
    args.push_back("--help");
    ProcessResult help = RunProcess({.args = args});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    Sections helpText = helpSections(help.out);
    Sections page = pageSections(rendered(pages.Page(name)));

    // operator[] yields an empty vector for a missing section, so a command lacking the section in
    // both page and help still compares equal.
    EXPECT_EQ(squeezedLines(page["SYNOPSIS"]), squeezedLines(helpText["Usage:"]));
    EXPECT_EQ(pageFlags(page["OPTIONS"]), helpFlags(helpText["Flags:"]));
    EXPECT_EQ(pageFlags(page["OPTIONS INHERITED FROM PARENT COMMANDS"]), helpFlags(helpText["Global Flags:"]));
    ASSERT_EQ(page["NAME"].size(), 1u);
    // rfind from position 0 is a prefix test: the single NAME line must start with "name - ".
    EXPECT_EQ(squeezed(page["NAME"][0]).rfind(name + " - ", 0), 0u) << page["NAME"][0];
  }

  std::vector<std::string> files;
  // directory_iterator gives no set order, hence both lists are sorted; a page beyond the listed
  // commands, or one missing, fails the comparison.
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(files, expectedFiles);
}

TEST(ManPagesTest, EveryPageIsCleanRoffThatMandocPasses) {
  ProgramPages pages;
  for (const auto& entry : fs::directory_iterator(pages.Dir())) {
    const std::string page = entry.path().string();
    // -ww turns on all warnings and -z discards the output, so stderr carries only warnings and
    // must stay empty.
    ProcessResult groff = RunProcess({.args = {"/usr/bin/groff", "-man", "-ww", "-z", "-Tascii", page}});
    EXPECT_EQ(groff.exitCode, 0) << page;
    EXPECT_EQ(groff.err, "") << page;
    ProcessResult mandoc = RunProcess({.args = {"/usr/bin/mandoc", "-T", "lint", page}});
    EXPECT_EQ(mandoc.exitCode, 0) << page;
    // Lint must print nothing at all, on either stream.
    EXPECT_EQ(mandoc.out + mandoc.err, "") << page;
  }
}

// The sections each page has beyond its help, and what they hold.
TEST(ManPagesTest, PagesCarryTheirDateExitStatusEnvironmentAndExamples) {
  ProgramPages pages;
  for (const auto& entry : fs::directory_iterator(pages.Dir())) {
    std::string source = testsupport::ReadFile(entry.path());
    // Searched in the roff source: the section number and the date as consecutive quoted
    // arguments.
    EXPECT_NE(source.find("\"1\" \"" + std::string(pageDate) + "\""), std::string::npos) << entry.path();
    Sections page = pageSections(rendered(entry.path()));
    // Every page, the root and intermediate commands included, carries this same single
    // exit-status line.
    EXPECT_EQ(squeezedLines(page["EXIT STATUS"]), std::vector<std::string>{"0 on success, 1 on any failure."})
        << entry.path();
  }
  struct Case {
    std::string page;
    std::vector<std::string> present;  // in its ENVIRONMENT section
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"pelmora-upload", {"PELMORA_TOKEN", "PELMORA_NO_LOG", "SSL_CERT_FILE", "https_proxy", "HOME"}, {"PATH"}},
      {"pelmora-project-list", {"PELMORA_API_URL", "CURL_CA_BUNDLE", "no_proxy"}, {"PELMORA_TOKEN", "PELMORA_DEBUG"}},
      {"pelmora-login", {"PATH", "PELMORA_URL"}, {"PELMORA_TOKEN"}},
      {"pelmora-config", {"PELMORA_URL", "PELMORA_DEBUG"}, {"SSL_CERT_DIR"}},
  };
  for (const auto& c : cases) {
    Sections page = pageSections(rendered(pages.Page(c.page)));
    std::string text;
    // Each line is padded with blanks on both sides so the searches below for " NAME" only match
    // at the start of a word, e.g. "PATH" is not found inside "XPATH".
    for (const auto& line : page["ENVIRONMENT"]) text += " " + squeezed(line) + " ";
    for (const auto& name : c.present) EXPECT_NE(text.find(" " + name), std::string::npos) << c.page << " " << name;
    for (const auto& name : c.absent) EXPECT_EQ(text.find(" " + name), std::string::npos) << c.page << " " << name;
  }
  for (const char* offline : {"pelmora-project-channel-list", "pelmora-completion-bash", "pelmora-project"}) {
    // count checks whether the heading exists at all, without operator[] inserting it.
    EXPECT_EQ(pageSections(rendered(pages.Page(offline))).count("ENVIRONMENT"), 0u) << offline;
  }
  Sections create = pageSections(rendered(pages.Page("pelmora-project-version-create")));
  // Squeezed, so the examples' indentation in the page does not matter.
  EXPECT_EQ(squeezedLines(create["EXAMPLES"]),
            (std::vector<std::string>{
                "pelmora project version create demo --channel package --file app.zip --version 1.0.0",
                "pelmora project version create demo --channel static-site --dir dist --version 1.0.0"}));
}

// Names of environment variables in C++ source: "NAME" or L"NAME", upper
// case, or lower case with an underscore (the proxies).
std::set<std::string> variableNames(const std::string& source) {
  // An optional L prefix allows wide literals; group 1 is the name without quotes. Upper-case
  // names need two or more characters, lower-case ones at least one underscore, so "https_proxy"
  // counts and a plain word such as "true" does not.
  static const std::regex literal("L?\"([A-Z][A-Z0-9_]+|[a-z]+(_[a-z]+)+)\"");
  std::set<std::string> names;
  for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

// The variables the program's sources read: names in the files that read
// the environment, through the platform's facility or the system's. The
// facility's own sources only pass names on.
std::set<std::string> variablesTheSourcesRead() {
  // Only files that call or declare one of these readers are scanned.
  static const std::regex reads("\\b(EnvironmentValue|EnvironmentEntries|getenv|_wgetenv|GetEnvironmentVariableW?)\\s*\\(");
  // Upper-case texts of those files that name no variable.
  const std::set<std::string> notVariables = {"NUL"};  // Windows' null device
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(SOURCE_DIR) / "src")) {
    const fs::path& path = entry.path();
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    // Skips files named environment* in a folder called platform.
    if (path.parent_path().filename() == "platform" && path.filename().string().rfind("environment", 0) == 0) continue;
    std::string source = testsupport::ReadFile(path);
    if (!std::regex_search(source, reads)) continue;
    // Every matching literal in such a file counts, not just a reader's argument, which is why
    // notVariables filters names.
    for (const auto& name : variableNames(source)) {
      if (notVariables.count(name) == 0) names.insert(name);
    }
  }
  return names;
}

// The variables the program's page lists: the tags of its ENVIRONMENT section.
std::set<std::string> variablesOnThePage(const std::string& page) {
  // Works on the roff source, not the rendered text. The page must have the heading: with start at
  // npos, substr throws. If ENVIRONMENT is the last section, end is npos and the rest of the page
  // is taken.
  size_t start = page.find(".SH ENVIRONMENT\n");
  size_t end = page.find("\n.SH ", start + 1);
  std::istringstream section(page.substr(start, end - start));
  std::set<std::string> names;
  bool tag = false;
  for (std::string line; std::getline(section, line);) {
    if (tag) {
      static const std::regex bold("\\\\fB([A-Za-z0-9_]+)\\\\fR");
      // Every bold word on a tag line counts, so "\fBHOME\fR" gives HOME; bold words in the
      // descriptions are not scanned.
      for (std::sregex_iterator it(line.begin(), line.end(), bold), stop; it != stop; ++it) names.insert((*it)[1]);
    }
    // Set on every line, so only the line right after a ".TP" is read as a tag.
    tag = line == ".TP";
  }
  return names;
}

TEST(ManPagesTest, TheProgramsPageListsEveryVariableTheProgramReads) {
  ProgramPages pages;
  std::set<std::string> read = variablesTheSourcesRead();
  // The scan itself must see what is known to be read.
  for (const char* known : {"PELMORA_URL", "DOVREL_NO_LOG", "SSL_CERT_FILE", "https_proxy", "HOME"}) {
    EXPECT_EQ(read.count(known), 1u) << known;
  }
  // Set equality: the root page must list exactly the names the sources read, no more and no
  // fewer.
  EXPECT_EQ(variablesOnThePage(testsupport::ReadFile(pages.Page("pelmora"))), read);
}

// Run function for the fixture's commands; returns a default-constructed error.
sdkerrors::Error noop(cli::Command&, const std::vector<std::string>&) { return {}; }

// A small tree whose texts hold what roff would otherwise take as requests
// or escapes.
struct FixtureTree {
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>("tool", "A tool");
  std::string out;
  bool verbose = false;

  FixtureTree() {
    // Persistent, so it appears on the child's page under the inherited options.
    root->PersistentFlags().BoolVar(&verbose, "verbose", "v", false, "Say more");
    // Only the first word names the command, giving the file "tool-get.1", while "<name>" shows in
    // the synopsis.
    auto get = std::make_unique<cli::Command>("get <name>", "Fetch one thing", noop, noop);
    // Lines starting with "." or "'" are roff control lines and a backslash starts an escape; the
    // test expects all of them printed as written. "\n\n" separates paragraphs, and the labelled
    // and tab-indented lines must keep a line each.
    get->Long =
        "Fetch one thing.\n.starts with a dot\n'starts with a quote\nback\\slash, --dashes, ~/home, ^x, `tick` and 1–8\n\n"
        "Package: one\nStatic Site: two\n\n\ttool get x\n";
    get->Example = "  tool get a --out -\n  tool get 'b'";
    // The default "-" must show as (default "-") in the option text.
    get->Flags().StringVar(&out, "out", "o", "-", "Where to write");
    root->AddCommand(std::move(get));
    auto hidden = std::make_unique<cli::Command>("secret", "Not for users", noop, noop);
    // A hidden command must get no page: only tool.1 and tool-get.1 are expected.
    hidden->Hidden = true;
    root->AddCommand(std::move(hidden));
  }
};

TEST(ManPageTest, TextsReadAsWrittenAndLinksReachParentAndChildren) {
  FixtureTree tree;
  TempDir dir;
  // Adds a FILES section to the root page alone; "\(ti" is roff's tilde escape and renders as "~".
  PageSource source{.Version = "2.0", .Date = "2023-05-06", .Sections = [](const cli::Command& command) {
                      return std::string(command.Parent() == nullptr ? ".SH FILES\n\\fI\\(ti/.tool\\fR\n" : "");
                    }};
  // A false result means WritePages reported no error; the test stops otherwise.
  ASSERT_FALSE(WritePages(*tree.root, dir.Path(), source));
  // An empty prefix lists every file in the directory.
  std::vector<std::string> files = testsupport::FilesStartingWith(dir.Path(), "");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"tool-get.1", "tool.1"}));

  Sections get = pageSections(rendered(dir / "tool-get.1"));
  EXPECT_EQ(squeezedLines(get["NAME"]), std::vector<std::string>{"tool-get - Fetch one thing"});
  EXPECT_EQ(squeezedLines(get["SYNOPSIS"]), std::vector<std::string>{"tool get <name> [flags]"});
  // A paragraph is filled whatever its lines; labelled lines keep a line each.
  EXPECT_EQ(squeezedLines(get["DESCRIPTION"]),
            (std::vector<std::string>{
                "Fetch one thing. .starts with a dot 'starts with a quote back\\slash, --dashes, ~/home, ^x, `tick` and 1–8",
                "Package: one", "Static Site: two", "tool get x"}));
  EXPECT_EQ(pageFlags(get["OPTIONS"]),
            (std::vector<std::string>{"-h, --help | help for get", "-o, --out string | Where to write (default \"-\")"}));
  EXPECT_EQ(pageFlags(get["OPTIONS INHERITED FROM PARENT COMMANDS"]), std::vector<std::string>{"-v, --verbose | Say more"});
  EXPECT_EQ(squeezedLines(get["EXAMPLES"]), (std::vector<std::string>{"tool get a --out -", "tool get 'b'"}));
  // The child's SEE ALSO links its parent.
  EXPECT_EQ(squeezedLines(get["SEE ALSO"]), std::vector<std::string>{"tool(1)"});

  Sections root = pageSections(rendered(dir / "tool.1"));
  EXPECT_EQ(squeezedLines(root["SYNOPSIS"]), (std::vector<std::string>{"tool [command]"}));
  EXPECT_EQ(squeezedLines(root["FILES"]), std::vector<std::string>{"~/.tool"});
  // The root links only its listed child; the hidden "secret" does not appear.
  EXPECT_EQ(squeezedLines(root["SEE ALSO"]), std::vector<std::string>{"tool-get(1)"});
  // The callback's empty string leaves the child without a FILES section.
  EXPECT_EQ(get.count("FILES"), 0u);
}

}  // namespace
}  // namespace pelmora::manpages
