/*
 * Hands an executable swap to PowerShell where the running program's file cannot be replaced. The
 * script text is generated with every path embedded as a single-quoted literal, written beside the
 * executable with a byte order mark, and launched detached. From then on the script owns the swap,
 * the rollback to the backup and the failure record. This process only learns whether the launch
 * worked.
 */
#include "update/replace_windows.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/process.h"
#include "platform/utf8_path.h"
#include "update/unfinished.h"
#include "update/update_file.h"

namespace pelmora::update {

// The backup sits beside the executable under its name plus a fixed suffix, and the script's
// failure branch looks for it there.
std::string backupPath(std::string_view executable) { return std::string(executable) + ".pelmora-update-backup"; }

namespace {

// PowerShell also ends a single-quoted literal at the typographic quotes
// U+2018 to U+201B (UTF-8: E2 80 98 to E2 80 9B).
size_t singleQuoteLength(std::string_view text, size_t at) {
  // Returns 1 for an ASCII quote, 3 for a typographic one and 0 for anything else. The bound check
  // keeps text[at + 2] inside the string.
  if (text[at] == '\'') return 1;
  bool typographic = text.substr(at, 2) == "\xE2\x80" && at + 2 < text.size() &&
                     static_cast<unsigned char>(text[at + 2]) >= 0x98 &&
                     static_cast<unsigned char>(text[at + 2]) <= 0x9B;
  return typographic ? 3 : 0;
}

}  // namespace

std::string quotePowerShellPath(std::string_view path) {
  std::string quoted = "'";
  for (size_t at = 0; at < path.size();) {
    // Example: O'Neil becomes 'O''Neil'. A typographic quote is doubled as its own three bytes and
    // is never replaced by an ASCII one.
    size_t quoteLength = singleQuoteLength(path, at);
    if (quoteLength > 0) {
      quoted.append(path.substr(at, quoteLength));
      quoted.append(path.substr(at, quoteLength));
      at += quoteLength;
      continue;
    }
    // Every other byte, including the remaining bytes of a multibyte character, is copied
    // unchanged.
    quoted += path[at++];
  }
  return quoted + "'";
}

std::string replacementScript(long processID, std::string_view version, std::string_view source,
                              std::string_view destination) {
  // Doubled braces are literal braces for fmt. Only processID goes in bare, as a number; every
  // string passes through quotePowerShellPath. Wait-Process continues silently, so a process
  // already gone is no error. Get-Cause unwraps to the innermost exception, whose HResult is
  // masked to its low 16 bits before being matched against the listed codes. File.Replace is used
  // when the destination exists, so the old program becomes $backup; with no destination, a plain
  // move. The finally block deletes the script whatever happened.
  return fmt::format(
      "$ErrorActionPreference = 'Stop'\n"
      "$processId = {}\n"
      "$version = {}\n"
      "$source = {}\n"
      "$destination = {}\n"
      "$backup = {}\n"
      "$failed = {}\n"
      "function Get-Cause($failure) {{\n"
      "  $cause = $failure.Exception\n"
      "  while ($cause.InnerException) {{ $cause = $cause.InnerException }}\n"
      "  $cause\n"
      "}}\n"
      "# A virus scanner reading the new program holds it for a while: a step that\n"
      "# fails with a sharing violation or access denied is tried again for 30 s.\n"
      "function Invoke-WhileHeld([scriptblock]$step) {{\n"
      "  $clock = [System.Diagnostics.Stopwatch]::StartNew()\n"
      "  while ($true) {{\n"
      "    try {{\n"
      "      & $step\n"
      "      return\n"
      "    }} catch {{\n"
      "      $cause = Get-Cause $_\n"
      "      $code = $cause.HResult -band 0xFFFF\n"
      "      $held = ($cause -is [System.UnauthorizedAccessException]) -or "
      "(($cause -is [System.IO.IOException]) -and (@(5, 32, 33, 1175, 1176, 1177) -contains $code))\n"
      "      if (-not $held -or $clock.Elapsed.TotalSeconds -ge 30) {{ throw }}\n"
      "      Start-Sleep -Milliseconds 250\n"
      "    }}\n"
      "  }}\n"
      "}}\n"
      "try {{\n"
      "  Wait-Process -Id $processId -ErrorAction SilentlyContinue\n"
      "  Invoke-WhileHeld {{\n"
      "    if (Test-Path -LiteralPath $destination) {{\n"
      "      [System.IO.File]::Replace($source, $destination, $backup, $true)\n"
      "    }} else {{\n"
      "      Move-Item -LiteralPath $source -Destination $destination\n"
      "    }}\n"
      "  }}\n"
      "  Remove-Item -LiteralPath $backup -Force -ErrorAction SilentlyContinue\n"
      "}} catch {{\n"
      "  $reason = (Get-Cause $_).Message\n"
      "  # The old program stays: put back the backup when the swap left nothing.\n"
      "  if (Test-Path -LiteralPath $destination) {{\n"
      "    Remove-Item -LiteralPath $backup -Force -ErrorAction SilentlyContinue\n"
      "  }} elseif (Test-Path -LiteralPath $backup) {{\n"
      "    try {{\n"
      "      Invoke-WhileHeld {{ Move-Item -LiteralPath $backup -Destination $destination }}\n"
      "    }} catch {{\n"
      "      $reason += \" (the previous program is kept as $backup)\"\n"
      "    }}\n"
      "  }}\n"
      "  Remove-Item -LiteralPath $source -Force -ErrorAction SilentlyContinue\n"
      "  [System.IO.File]::WriteAllText($failed, \"$version`n$reason`n\")\n"
      "}} finally {{\n"
      "  Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue\n"
      "}}\n",
      processID, quotePowerShellPath(version), quotePowerShellPath(source), quotePowerShellPath(destination),
      quotePowerShellPath(backupPath(destination)), quotePowerShellPath(failedUpgradeRecordPath(destination)));
}

sdkerrors::Result<std::filesystem::path> writeReplacementScript(long processID, std::string_view version,
                                                                const std::filesystem::path& source,
                                                                const std::filesystem::path& destination) {
  // Created in the executable's own directory, with the .ps1 extension that PowerShell's -File
  // option requires.
  auto file = UpdateFile::Create(destination.parent_path(), ".ps1");
  if (!file) return file.error();
  // Windows PowerShell reads a script without a byte order mark in the ANSI
  // code page, which would garble paths outside ASCII.
  std::string script = "\xEF\xBB\xBF" + replacementScript(processID, version, platform::UTF8FromPath(source),
                                                           platform::UTF8FromPath(destination));
  if (auto err = (*file)->Write(script)) return err;
  if (auto err = (*file)->Close()) return err;
  (*file)->Keep();
  return (*file)->Path();
}

sdkerrors::Result<bool> replaceWithScript(const std::filesystem::path& current, const std::filesystem::path& update,
                                          std::string_view version) {
  // The download is the script's source and the current program its destination.
  auto script = writeReplacementScript(platform::CurrentProcessID(), version, update, current);
  if (!script) return script.error();
  // Detached so PowerShell outlives this process, which it must wait for. -ExecutionPolicy Bypass
  // lets the unsigned script run.
  auto err = platform::StartDetached("powershell.exe",
                                     {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy",
                                      "Bypass", "-File", platform::UTF8FromPath(*script)});
  // With no PowerShell started, nothing would run and delete the script, so it is removed here. A
  // failed removal is ignored and the launch error is returned.
  if (err) {
    std::error_code ignored;
    std::filesystem::remove(*script, ignored);
    return err;
  }
  // True: the swap happens only after this process exits.
  return true;
}

}  // namespace pelmora::update
