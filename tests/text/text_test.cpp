#include <gtest/gtest.h>

#include "text/json.h"
#include "text/quote.h"
#include "text/url.h"
#include "text/utf8.h"

namespace pelmora::text {
namespace {

TEST(EncodeJSONTest, IndentedRecordKeepsDeclaredOrderAndEndsWithOneNewline) {
  OrderedJSON record;
  record["name"] = "demo";
  record["id"] = 7;
  record["tags"] = nlohmann::json::array();
  record["meta"] = nlohmann::json::object();
  record["owner"] = nullptr;
  EXPECT_EQ(EncodeJSON(record, true),
            "{\n  \"name\": \"demo\",\n  \"id\": 7,\n  \"tags\": [],\n  \"meta\": {},\n  \"owner\": null\n}\n");
}

TEST(EncodeJSONTest, StringEscapes) {
  struct Case {
    std::string input;
    std::string encoded;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeJSON(nlohmann::json(c.input), false), c.encoded) << c.input;
  }
}

TEST(EncodeJSONTest, MapsAreSortedAndCompactHasNoNewline) {
  nlohmann::json map = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(EncodeJSON(map, false), R"({"a":2,"b":1})");
}

TEST(QuoteTest, EscapesLikePercentQ) {
  struct Case {
    std::string input;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain name", R"("plain name")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {std::string("\x00\x7f", 2), R"("\x00\x7f")"},
      {"\xFF", R"("\xff")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"nb\xC2\xA0sp", R"("nb\u00a0sp")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.input), c.quoted) << c.input;
}

TEST(PrintableTest, ShowsControlCharactersAsEscapes) {
  struct Case {
    std::string input;
    std::string printable;  // tab and line feed kept
    std::string line;       // everything escaped
  };
  const Case cases[] = {
      {"plain caf\xC3\xA9 \\x1b", "plain caf\xC3\xA9 \\x1b", "plain caf\xC3\xA9 \\x1b"},
      {"\x1b]0;title\x07\x1b[2J", R"(\x1b]0;title\a\x1b[2J)", R"(\x1b]0;title\a\x1b[2J)"},
      {"a\tb\nc\rd", "a\tb\nc\\rd", R"(a\tb\nc\rd)"},
      {std::string("nul\x00\x7f", 5), R"(nul\x00\x7f)", R"(nul\x00\x7f)"},
      {"c1 \xC2\x9B" "31m", R"(c1 \u009b31m)", R"(c1 \u009b31m)"},
      {"lone \x9B byte", R"(lone \x9b byte)", R"(lone \x9b byte)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.input), c.printable) << Quote(c.input);
    EXPECT_EQ(PrintableLine(c.input), c.line) << Quote(c.input);
  }
}

TEST(WithoutUserInfoTest, DropsOnlyTheUserInformation) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"https://ci:secret@host.test/api", "https://host.test/api"},
      {"https://token@host.test", "https://host.test"},
      {"http://a:b@c@host.test:8080/x?y=1", "http://host.test:8080/x?y=1"},
      {"https://host.test/users/a@b.test", "https://host.test/users/a@b.test"},
      {"https://host.test?mail=a@b", "https://host.test?mail=a@b"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutUserInfo(c.url), c.shown) << c.url;
}

TEST(ParseJSONTest, ReadsOutsideInputWithinLimits) {
  struct Case {
    const char* name;
    std::string input;
    bool firstValueOnly;
    std::string want;  // the value compactly encoded, or the error
  };
  const std::string deepest = std::string(maxJSONDepth, '[') + std::string(maxJSONDepth, ']');
  const Case cases[] = {
      {"trailing bytes after the first value", R"({"a":1} trailing {)", true, R"({"a":1})"},
      {"trailing bytes after a scalar", "12 x", true, "12"},
      {"trailing bytes after a string", R"("a\"b"x)", true, R"("a\"b")"},
      {"trailing bytes refused in a whole document", R"({"a":1} x)", false, "invalid JSON: parse error"},
      {"deepest nesting allowed", deepest, true, deepest},
      {"one level too deep", "[" + deepest + "]", true, "invalid JSON: nested deeper than 512 levels"},
      {"brackets inside strings do not count", "[\"" + std::string(4000, '[') + "\"]", false,
       "[\"" + std::string(4000, '[') + "\"]"},
      {"invalid UTF-8 in a string", "\"a\xFF\xC3\"", false, "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"number overflow", R"({"a": 1e999})", false, "invalid JSON: number overflow parsing '1e999'"},
      {"not JSON", "<html>", true, "invalid JSON: parse error"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseJSON(c.input, c.firstValueOnly);
    std::string got = parsed ? parsed->dump() : parsed.error().Message();
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name;
  }
}

TEST(ParseJSONTest, TwentyMegabytesOfOpenBracketsFailAtTheLimit) {
  auto parsed = ParseJSON(std::string(20 << 20, '['), true);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().Message(), "invalid JSON: nested deeper than 512 levels");
}

TEST(TrimSpaceTest, RemovesSurroundingWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("x"), "x");
}

TEST(DisplayWidthTest, CountsTerminalColumns) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"app-1.0.zip", 11},
      {"\u00e9t\u00e9", 3},                      // precomposed
      {"e\u0301te\u0301", 3},                    // combining acute accents
      {"\u53d1\u5e03.zip", 8},                   // CJK: two columns each
      {"\uac00\uff21", 4},                       // Hangul syllable, full-width A
      {"\U0001F680 go", 5},                       // an emoji picture
      {"a\u200Bb", 2},                            // zero-width space
      {std::string("bad\xFF\xFE", 5), 5},        // an invalid byte counts one
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(DisplayWidth(text), want) << text;
}

TEST(ShortenMiddleTest, KeepsBothEndsWithinTheColumns) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string want;
  };
  const Case cases[] = {
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghij", 9, "abcd\u2026ghij"},
      {"abcdefghij", 5, "ab\u2026ij"},
      {"abcdefghij", 1, "\u2026"},
      {"abcdefghij", 0, ""},
      // A wide character that does not fit leaves its column empty.
      {"\u53d1\u5e03\u7248\u672c", 6, "\u53d1\u2026\u672c"},
      // A combining mark stays with its letter, on either side.
      {"ae\u0301bcdefgh", 7, "ae\u0301b\u2026fgh"},
      {"abcdefx\u0301yzw", 7, "abc\u2026yzw"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortenMiddle(c.text, c.columns), c.want) << c.text << " in " << c.columns;
  EXPECT_EQ(CutToWidth("\u53d1\u5e03x", 3), "\u53d1");
  EXPECT_EQ(CutToWidth("abc", 5), "abc");
}

}  // namespace
}  // namespace pelmora::text
