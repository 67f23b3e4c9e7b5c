#include <gtest/gtest.h>

#include "publish/exclude.h"

namespace pelmora::publish {
namespace {

struct ExcludeCase {
  std::vector<std::string> patterns;
  std::string name;
  bool directory;
  bool excluded;
};

TEST(ExcludeRulesTest, MatchesPublishedNamesAsGitignoreDoes) {
  const ExcludeCase cases[] = {
      // No slash: a segment at any depth, files and directories alike.
      {{"*.map"}, "app.js.map", false, true},
      {{"*.map"}, "assets/js/app.js.map", false, true},
      {{"*.map"}, "app.js", false, false},
      {{"*.map"}, "maps", true, false},
      {{"node_modules"}, "web/node_modules", true, true},
      // "*" and "?" stay inside one segment.
      {{"a*z"}, "a/z", false, false},
      {{"docs/*.md"}, "docs/guide/intro.md", false, false},
      {{"docs/*.md"}, "docs/intro.md", false, true},
      {{"file?.txt"}, "file1.txt", false, true},
      {{"file?.txt"}, "file10.txt", false, false},
      // A slash in front or inside anchors at the root.
      {{"/build"}, "build", true, true},
      {{"/build"}, "src/build", true, false},
      {{"docs/*.md"}, "site/docs/intro.md", false, false},
      // A trailing slash: directories only.
      {{".git/"}, ".git", true, true},
      {{".git/"}, ".git", false, false},
      {{".git/"}, "sub/.git", true, true},
      // "**" forms.
      {{"**/.DS_Store"}, ".DS_Store", false, true},
      {{"**/.DS_Store"}, "a/b/.DS_Store", false, true},
      {{"assets/**/*.psd"}, "assets/x.psd", false, true},
      {{"assets/**/*.psd"}, "assets/a/b/x.psd", false, true},
      {{"assets/**"}, "assets/a/b.png", false, true},
      {{"assets/**"}, "assets", true, false},
      // Sets and escapes.
      {{"[ab].txt"}, "b.txt", false, true},
      {{"[!ab].txt"}, "b.txt", false, false},
      {{"[a-c]x"}, "bx", false, true},
      {{"[a-c]x"}, "dx", false, false},
      {{"\\*.txt"}, "*.txt", false, true},
      {{"\\*.txt"}, "a.txt", false, false},
      {{"[oops"}, "[oops", false, true},
      // The last matching pattern wins; "!" takes a name back in.
      {{"*.log", "!keep.log"}, "keep.log", false, false},
      {{"*.log", "!keep.log"}, "drop.log", false, true},
      {{"!keep.log", "*.log"}, "keep.log", false, true},
      {{"\\!important"}, "!important", false, true},
      // Empty patterns and a lone slash match nothing.
      {{"", "/", "!"}, "index.html", false, false},
      {{}, "index.html", false, false},
  };
  for (const auto& c : cases) {
    ExcludeRules rules(c.patterns);
    EXPECT_EQ(rules.Excludes(c.name, c.directory), c.excluded)
        << ::testing::PrintToString(c.patterns) << " " << c.name << (c.directory ? "/" : "");
  }
}

}  // namespace
}  // namespace pelmora::publish
