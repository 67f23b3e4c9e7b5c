/*
 * Pins two pieces of the Windows replacement: quotePowerShellPath, which wraps a path in single
 * quotes and doubles each quote character inside, and replacementScript, which fills a PowerShell
 * template with a process id, a version and quoted source and destination paths. The script waits
 * for that process, then swaps the files, retrying while they are held. On failure it writes a
 * record file, and it always deletes itself. The expected script is compared character for
 * character.
 */
#include <gtest/gtest.h>

#include "update/replace_windows.h"

namespace pelmora::update {
namespace {

TEST(QuotePowerShellPathTest, DoublesEverySingleQuote) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  // "''" becomes six quotes: the two inner quotes doubled to four, then wrapped. $, backticks and
  // double quotes stay as they are because a single-quoted PowerShell literal does not expand
  // them.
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

// Pinned whole: PowerShell is not here to run it. What it must do: wait for
// this process; swap, trying again while a scanner holds a file; on a final
// failure keep (or put back) the old program, drop the download, and leave
// the version and the reason in the record the next upgrade reports.
TEST(ReplacementScriptTest, FillsTheTemplateWithProcessVersionAndQuotedPaths) {
  // The version holds a quote too, so it is quoted the same way as the paths; the process id goes
  // in bare.
  std::string script = replacementScript(4242, "9.9.9-o'k", R"(C:\Users\O'Brien\.pelmora-update-ab12)",
                                         R"(C:\Users\O'Brien\pelmora.exe)");
  // The backup and failure-record paths are the destination with a suffix appended. The record
  // holds the version and the reason on two lines. The swap uses File.Replace when the destination
  // exists and Move-Item otherwise. After a failure, the backup is moved back only when the swap
  // left no destination.
  EXPECT_EQ(script,
            "$ErrorActionPreference = 'Stop'\n"
            "$processId = 4242\n"
            "$version = '9.9.9-o''k'\n"
            "$source = 'C:\\Users\\O''Brien\\.pelmora-update-ab12'\n"
            "$destination = 'C:\\Users\\O''Brien\\pelmora.exe'\n"
            "$backup = 'C:\\Users\\O''Brien\\pelmora.exe.pelmora-update-backup'\n"
            "$failed = 'C:\\Users\\O''Brien\\pelmora.exe.pelmora-update-failed'\n"
            "function Get-Cause($failure) {\n"
            "  $cause = $failure.Exception\n"
            "  while ($cause.InnerException) { $cause = $cause.InnerException }\n"
            "  $cause\n"
            "}\n"
            "# A virus scanner reading the new program holds it for a while: a step that\n"
            "# fails with a sharing violation or access denied is tried again for 30 s.\n"
            "function Invoke-WhileHeld([scriptblock]$step) {\n"
            "  $clock = [System.Diagnostics.Stopwatch]::StartNew()\n"
            "  while ($true) {\n"
            "    try {\n"
            "      & $step\n"
            "      return\n"
            "    } catch {\n"
            "      $cause = Get-Cause $_\n"
            "      $code = $cause.HResult -band 0xFFFF\n"
            "      $held = ($cause -is [System.UnauthorizedAccessException]) -or "
            "(($cause -is [System.IO.IOException]) -and (@(5, 32, 33, 1175, 1176, 1177) -contains $code))\n"
            "      if (-not $held -or $clock.Elapsed.TotalSeconds -ge 30) { throw }\n"
            "      Start-Sleep -Milliseconds 250\n"
            "    }\n"
            "  }\n"
            "}\n"
            "try {\n"
            "  Wait-Process -Id $processId -ErrorAction SilentlyContinue\n"
            "  Invoke-WhileHeld {\n"
            "    if (Test-Path -LiteralPath $destination) {\n"
            "      [System.IO.File]::Replace($source, $destination, $backup, $true)\n"
            "    } else {\n"
            "      Move-Item -LiteralPath $source -Destination $destination\n"
            "    }\n"
            "  }\n"
            "  Remove-Item -LiteralPath $backup -Force -ErrorAction SilentlyContinue\n"
            "} catch {\n"
            "  $reason = (Get-Cause $_).Message\n"
            "  # The old program stays: put back the backup when the swap left nothing.\n"
            "  if (Test-Path -LiteralPath $destination) {\n"
            "    Remove-Item -LiteralPath $backup -Force -ErrorAction SilentlyContinue\n"
            "  } elseif (Test-Path -LiteralPath $backup) {\n"
            "    try {\n"
            "      Invoke-WhileHeld { Move-Item -LiteralPath $backup -Destination $destination }\n"
            "    } catch {\n"
            "      $reason += \" (the previous program is kept as $backup)\"\n"
            "    }\n"
            "  }\n"
            "  Remove-Item -LiteralPath $source -Force -ErrorAction SilentlyContinue\n"
            "  [System.IO.File]::WriteAllText($failed, \"$version`n$reason`n\")\n"
            "} finally {\n"
            "  Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue\n"
            "}\n");
}

}  // namespace
}  // namespace pelmora::update
