/*
 * Matches slash-separated names against gitignore-style patterns. The constructor turns each
 * pattern into a rule of segments and puts "**" in front of unanchored ones. Excludes splits the
 * name the same way and tries every rule in order: matchSegments walks the segments, matchGlob
 * matches within one segment, and matchSet handles bracket sets.
 */
#include "publish/exclude.h"

#include <algorithm>

namespace pelmora::publish {

namespace {

// Empty segments are dropped, so "/a//b/" gives a and b.
std::vector<std::string> splitSegments(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// A "[...]" set at `pattern[at]`: whether `c` is in it, and where the set
// ends; no end when the set is not closed (the "[" is then literal).
struct SetMatch {
  bool matched = false;
  size_t end = std::string_view::npos;
};

// For example, "[!a-c]" against 'd': the '!' negates, a-c is one range that misses 'd', and the
// closing ']' at position 5 returns matched true and end 6.
SetMatch matchSet(std::string_view pattern, size_t at, char c) {
  size_t i = at + 1;
  bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool matched = false;
  for (bool first = true; i < pattern.size(); first = false) {
    // A ']' right after the opening, or right after the '!', is a member rather than the end, as
    // in "[]a]".
    if (pattern[i] == ']' && !first) return {matched != negated, i + 1};
    char low = pattern[i];
    if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
    char high = low;
    // A '-' just before ']' is taken literally, not as a range.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      i += 2;
      high = pattern[i];
      if (high == '\\' && i + 1 < pattern.size()) high = pattern[++i];
    }
    if (low <= c && c <= high) matched = true;
    ++i;
  }
  return {};
}

// One segment against one glob segment.
bool matchGlob(std::string_view pattern, std::string_view name) {
  // On a mismatch the scan returns to the last '*' and lets it swallow one more character of the
  // name. With no '*' seen, the match fails.
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    if (p < pattern.size()) {
      char want = pattern[p];
      size_t next = p + 1;
      bool ok = false;
      if (want == '?') {
        ok = true;
      } else if (SetMatch set = want == '[' ? matchSet(pattern, p, name[n]) : SetMatch{};
                 set.end != std::string_view::npos) {
        ok = set.matched;
        next = set.end;
      } else {
        if (want == '\\' && p + 1 < pattern.size()) {
          want = pattern[p + 1];
          next = p + 2;
        }
        ok = want == name[n];
      }
      if (ok) {
        p = next;
        ++n;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool matchSegments(const std::vector<std::string>& pattern, size_t p, const std::vector<std::string>& name,
                   size_t n) {
  if (p == pattern.size()) return n == name.size();
  if (pattern[p] == "**") {
    // A trailing "**" stands for what is inside, not for the directory itself.
    if (p + 1 == pattern.size()) return n < name.size();
    // Tries letting "**" take zero, one or more segments, up to all that are left.
    for (size_t k = n; k <= name.size(); ++k) {
      if (matchSegments(pattern, p + 1, name, k)) return true;
    }
    return false;
  }
  return n < name.size() && matchGlob(pattern[p], name[n]) && matchSegments(pattern, p + 1, name, n + 1);
}

}  // namespace

ExcludeRules::ExcludeRules(const std::vector<std::string>& patterns) {
  for (std::string_view pattern : patterns) {
    Rule rule;
    // A leading "\!" leaves a literal '!' in the pattern.
    if (!pattern.empty() && pattern.front() == '!') {
      rule.negated = true;
      pattern.remove_prefix(1);
    } else if (pattern.size() > 1 && pattern[0] == '\\' && pattern[1] == '!') {
      pattern.remove_prefix(1);
    }
    while (!pattern.empty() && pattern.back() == '/') {
      rule.directoryOnly = true;
      pattern.remove_suffix(1);
    }
    // This is checked before splitting, so a leading "/" anchors the pattern even though it leaves
    // no empty segment.
    bool anchored = pattern.find('/') != std::string_view::npos;
    rule.segments = splitSegments(pattern);
    if (rule.segments.empty()) continue;
    // An unanchored "*.map" becomes "**" and "*.map", so it matches at any depth.
    if (!anchored) rule.segments.insert(rule.segments.begin(), "**");
    rules_.push_back(std::move(rule));
  }
}

bool ExcludeRules::Excludes(std::string_view name, bool directory) const {
  if (rules_.empty()) return false;
  const auto segments = splitSegments(name);
  bool excluded = false;
  for (const auto& rule : rules_) {
    if (rule.directoryOnly && !directory) continue;
    // Every matching rule overwrites the result, so the last match decides. A directory-only rule
    // is skipped for files.
    if (matchSegments(rule.segments, 0, segments, 0)) excluded = !rule.negated;
  }
  return excluded;
}

}  // namespace pelmora::publish
