// Installs this build with `cmake --install` and as its Debian package, then
// uses what was installed the way a user would.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora::packaging {
namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

ProcessResult mustRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  // Every call gets a 300 s limit; a failure is reported with the first two arguments and both
  // outputs, and the result is still returned.
  ProcessResult result = RunProcess({.args = args, .env = env, .timeLimit = std::chrono::seconds(300)});
  EXPECT_EQ(result.exitCode, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n"
                                << result.out << result.err;
  return result;
}

ProcessResult install(const fs::path& prefix, const std::vector<std::string>& extra = {}) {
  // `cmake --install` of the build tree into prefix; extra arguments such as a component selection
  // are appended.
  std::vector<std::string> args = {CMAKE_PROGRAM, "--install", BUILD_DIR, "--prefix", prefix.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return mustRun(args);
}

// `man -l` of the page as plain text.
std::string manPage(const fs::path& page) {
  // Unlike the wide rendering in the page tests, lines may wrap here, so callers only search for
  // substrings.
  return mustRun({"/usr/bin/man", "-l", page.string()}, {{"LANG", "C"}, {"LC_ALL", "C"}, {"MANPAGER", "cat"}}).out;
}

// Completes `line` in a bash that loads completions the way bash-completion
// does for an interactive shell: on demand, by the command's name, from the
// data folders of XDG_DATA_DIRS. Its loader answers 124 once it loaded one.
std::string bashComplete(const fs::path& prefix, const std::string& line) {
  // Calls the loader itself, checks with `complete -p` that a completion was registered, then sets
  // COMP_LINE to $1 and COMP_POINT to its end, runs _pelmora_complete and prints each reply on its
  // own line. The && chain leaves the output empty if any step fails.
  const char* driver =
      "source /usr/share/bash-completion/bash_completion; _completion_loader pelmora; "
      "complete -p pelmora >/dev/null && COMP_LINE=\"$1\" && COMP_POINT=${#COMP_LINE} && _pelmora_complete && "
      "printf '%s\\n' \"${COMPREPLY[@]}\"";
  TempDir home;
  // "bash" fills $0 of the -c script, so the line to complete arrives as $1.
  return mustRun({"/bin/bash", "--norc", "--noprofile", "-c", driver, "bash", line},
                 {{"PATH", (prefix / "bin").string() + ":/usr/bin:/bin"},
                  {"HOME", home.Path().string()},
                  {"XDG_DATA_HOME", home.Path().string()},
                  {"XDG_DATA_DIRS", (prefix / "share").string()}})
      .out;
}

// Each pair is a shell and the script's path relative to the install prefix.
const char* const completionScripts[][2] = {
    {"bash", "share/bash-completion/completions/pelmora"},
    {"zsh", "share/zsh/site-functions/_pelmora"},
    {"fish", "share/fish/vendor_completions.d/pelmora.fish"},
};

// Where Debian's shells look: zsh's vendor folder instead of site-functions.
const char* const debianCompletionScripts[][2] = {
    {"bash", "share/bash-completion/completions/pelmora"},
    {"zsh", "share/zsh/vendor-completions/_pelmora"},
    {"fish", "share/fish/vendor_completions.d/pelmora.fish"},
};

TEST(InstallTest, InstallsTheProgramItsPagesAndCompletionsWhereTheyAreFound) {
  TempDir prefix;
  install(prefix.Path());

  // -V must print the version and a newline, nothing else.
  EXPECT_EQ(mustRun({(prefix / "bin/pelmora").string(), "-V"}).out, PELMORA_VERSION "\n");
  // A default install leaves out the pelmora-dev-service binary.
  EXPECT_FALSE(fs::exists(prefix / "bin/pelmora-dev-service"));
  std::string page = manPage(prefix / "share/man/man1/pelmora-project-version-create.1");
  EXPECT_NE(page.find("pelmora-project-version-create - Upload artifacts and create a version"), std::string::npos)
      << page;
  EXPECT_NE(page.find("pelmora project version create <project-name-or-id> [flags]"), std::string::npos) << page;
  for (const auto& [shell, path] : completionScripts) {
    std::string printed = mustRun({PELMORA_BINARY, "completion", shell}).out;
    // The installed script must equal, byte for byte, what the built binary prints for that shell.
    EXPECT_EQ(testsupport::ReadFile(prefix / path), printed) << shell;
  }
  // A partial word with one candidate completes to that candidate alone.
  EXPECT_EQ(bashComplete(prefix.Path(), "pelmora complet"), "completion\n");
  EXPECT_EQ(bashComplete(prefix.Path(), "pelmora project version cr"), "create\n");
}

TEST(InstallTest, TheStandInInstallsOnlyAsItsOwnComponent) {
  TempDir prefix;
  // Installing only the devservice component gives pelmora-dev-service and not pelmora.
  install(prefix.Path(), {"--component", "devservice"});
  EXPECT_TRUE(fs::exists(prefix / "bin/pelmora-dev-service"));
  EXPECT_FALSE(fs::exists(prefix / "bin/pelmora"));
}

std::string architecture() {
  std::string arch = mustRun({"/usr/bin/dpkg", "--print-architecture"}).out;
  while (!arch.empty() && arch.back() == '\n') arch.pop_back();
  return arch;
}

fs::path buildPackage(const fs::path& out) {
  mustRun({CPACK_PROGRAM, "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", out.string()});
  // With a version of 1.2.3 on amd64 the file is "pelmora_1.2.3_amd64.deb" in out.
  return out / ("pelmora_" PELMORA_VERSION "_" + architecture() + ".deb");
}

TEST(PackageTest, TheDebianPackageUnpacksIntoAWorkingInstallationLaidOutAsDebianAsks) {
  TempDir work;
  fs::path package = buildPackage(work / "out");
  ASSERT_TRUE(fs::exists(package)) << package;

  std::string depends = mustRun({"/usr/bin/dpkg-deb", "--field", package.string(), "Depends"}).out;
  EXPECT_NE(depends.find("libcurl"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;

  fs::path root = work / "root";
  // `dpkg -x` only unpacks, so root/usr mirrors what the package would place in /usr.
  mustRun({"/usr/bin/dpkg", "-x", package.string(), root.string()});
  EXPECT_EQ(mustRun({(root / "usr/bin/pelmora").string(), "-V"}).out, PELMORA_VERSION "\n");
  // man reads the gzip-compressed page directly.
  std::string page = manPage(root / "usr/share/man/man1/pelmora.1.gz");
  EXPECT_NE(page.find("pelmora - Pelmora SDK CLI"), std::string::npos) << page;
  EXPECT_NE(page.find("PELMORA_TOKEN"), std::string::npos) << page;
  for (const auto& [shell, path] : debianCompletionScripts) EXPECT_TRUE(fs::exists(root / "usr" / path)) << shell;
  // zsh's site-functions folder must not be in the package at all.
  EXPECT_FALSE(fs::exists(root / "usr/share/zsh/site-functions"));
  EXPECT_EQ(bashComplete(root / "usr", "pelmora project version cr"), "create\n");
  EXPECT_FALSE(fs::exists(root / "usr/bin/pelmora-dev-service"));

  // What Debian's policy asks beyond the program's files; one packing
  // serves both, as it takes long.
  const fs::path doc = root / "usr/share/doc/pelmora";
  std::string copyright = testsupport::ReadFile(doc / "copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  EXPECT_NE(copyright.find("\nCopyright: "), std::string::npos) << copyright;
  EXPECT_NE(copyright.find("\n All rights reserved."), std::string::npos) << copyright;
  // The changelog is decompressed and its first line must start with "pelmora (<version>) ".
  std::string changelog = mustRun({"/usr/bin/gzip", "-dc", (doc / "changelog.gz").string()}).out;
  EXPECT_EQ(changelog.rfind("pelmora (" PELMORA_VERSION ") ", 0), 0u) << changelog;

  std::vector<std::string> pages = testsupport::FilesStartingWith(root / "usr/share/man/man1", "");
  ASSERT_FALSE(pages.empty());
  // Every page in man1 must be compressed.
  for (const auto& name : pages) EXPECT_EQ(fs::path(name).extension(), ".gz") << name;

  std::istringstream description(mustRun({"/usr/bin/dpkg-deb", "--field", package.string(), "Description"}).out);
  size_t lines = 0;
  // The loop's increment counts lines; each must be 80 characters or fewer, and there must be more
  // than two.
  for (std::string line; std::getline(description, line); ++lines) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_GT(lines, 2u);

  // Debian's zsh finds completions in the folder the package fills.
  std::string fpath = "\n" + mustRun({"/usr/bin/zsh", "-f", "-c", "print -l $fpath"}).out;
  EXPECT_NE(fpath.find("\n/usr/share/zsh/vendor-completions\n"), std::string::npos) << fpath;
}

}  // namespace
}  // namespace pelmora::packaging
