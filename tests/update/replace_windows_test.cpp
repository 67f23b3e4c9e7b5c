#include <gtest/gtest.h>

#include "update/replace_windows.h"

namespace pelmora::update {
namespace {

TEST(QuotePowerShellPathTest, DoublesEverySingleQuote) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  const Case cases[] = {
      {R"(C:\Tools\pelmora.exe)", R"('C:\Tools\pelmora.exe')"},
      {R"(C:\Users\O'Brien\pelmora.exe)", R"('C:\Users\O''Brien\pelmora.exe')"},
      {"''", "''''''"},
      {R"(C:\$env:TEMP\`x"y".exe)", R"('C:\$env:TEMP\`x"y".exe')"},
      // PowerShell ends a literal at the typographic quotes as well.
      {"C:\\O\xE2\x80\x99" "Brien", "'C:\\O\xE2\x80\x99\xE2\x80\x99" "Brien'"},
      {"\xE2\x80\x98x\xE2\x80\x9B", "'\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x9B\xE2\x80\x9B'"},
      {"caf\xC3\xA9 \xE2\x80\x9C" "dq\xE2\x80\x9D", "'caf\xC3\xA9 \xE2\x80\x9C" "dq\xE2\x80\x9D'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quotePowerShellPath(c.path), c.quoted) << c.path;
}

TEST(ReplacementScriptTest, FillsTheTemplateWithProcessAndQuotedPaths) {
  std::string destination = R"(C:\Users\O'Brien\pelmora.exe)";
  std::string script =
      replacementScript(4242, R"(C:\Users\O'Brien\.pelmora-update-ab12)", destination, backupPath(destination));
  EXPECT_EQ(script,
            "$ErrorActionPreference = 'Stop'\n"
            "$processId = 4242\n"
            "$source = 'C:\\Users\\O''Brien\\.pelmora-update-ab12'\n"
            "$destination = 'C:\\Users\\O''Brien\\pelmora.exe'\n"
            "$backup = 'C:\\Users\\O''Brien\\pelmora.exe.pelmora-update-backup'\n"
            "try {\n"
            "  Wait-Process -Id $processId -ErrorAction SilentlyContinue\n"
            "  if (Test-Path -LiteralPath $destination) {\n"
            "    [System.IO.File]::Replace($source, $destination, $backup, $true)\n"
            "    Remove-Item -LiteralPath $backup -Force -ErrorAction SilentlyContinue\n"
            "  } else {\n"
            "    Move-Item -LiteralPath $source -Destination $destination\n"
            "  }\n"
            "} finally {\n"
            "  Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue\n"
            "}\n");
}

}  // namespace
}  // namespace pelmora::update
