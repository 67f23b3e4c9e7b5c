#include <gtest/gtest.h>

#include "text/json.h"
#include "text/quote.h"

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

TEST(TrimSpaceTest, RemovesSurroundingWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("x"), "x");
}

}  // namespace
}  // namespace pelmora::text
