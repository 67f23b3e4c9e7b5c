#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmora::publish {

// Exclude patterns in the manner of .gitignore, matched against published
// names ("/"-separated, relative to the site's root):
//   "*" and "?" match within one name segment, "[a-z]" and "[!a-z]" one
//   character of a set; "\" takes the next character literally;
//   a pattern without "/" matches a segment at any depth ("*.map");
//   one with "/" inside or in front is anchored at the root ("/docs/*.md");
//   "**/" matches any number of directories, a trailing "/**" everything
//   inside a directory;
//   a trailing "/" matches directories only (".git/");
//   "!" in front takes the name back in; the last matching pattern wins.
// A directory that is left out is not entered, so nothing inside it can be
// taken back in. Empty patterns match nothing.
class ExcludeRules {
 public:
  ExcludeRules() = default;
  explicit ExcludeRules(const std::vector<std::string>& patterns);

  // Whether the file or directory published as `name` is left out.
  bool Excludes(std::string_view name, bool directory) const;
  bool Empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::vector<std::string> segments;  // "**" matches any number of them
    bool negated = false;
    bool directoryOnly = false;
  };

  std::vector<Rule> rules_;
};

}  // namespace pelmora::publish
