#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace pelmora::platform {
namespace {

TEST(QuoteWindowsArgumentTest, TheRuntimeParserReadsEachArgumentBackUnchanged) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"--sdk-version", "--sdk-version"},
      {"", "\"\""},
      {"C:\\Program Files\\pelmora.exe", "\"C:\\Program Files\\pelmora.exe\""},
      {"C:\\dir\\file", "C:\\dir\\file"},        // backslashes alone stay as they are
      {"say \"hi\"", "\"say \\\"hi\\\"\""},      // a quote is escaped
      {"a\\\"b", "\"a\\\\\\\"b\""},              // backslashes before a quote are doubled, plus its own
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},    // a final backslash must not escape the closing quote
      {"tab\there", "\"tab\there\""},
      {"Grüße ✓", "\"Grüße ✓\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.argument), c.quoted) << c.argument;
}

TEST(QuoteWindowsArgumentTest, TheCommandLineJoinsQuotedPiecesWithBlanks) {
  EXPECT_EQ(WindowsCommandLine("rundll32", {"url.dll,FileProtocolHandler", "https://x/?a=1&b=2"}),
            "rundll32 url.dll,FileProtocolHandler https://x/?a=1&b=2");
  EXPECT_EQ(WindowsCommandLine("C:\\new version\\pelmora.exe", {"--sdk-version"}),
            "\"C:\\new version\\pelmora.exe\" --sdk-version");
}

}  // namespace
}  // namespace pelmora::platform
