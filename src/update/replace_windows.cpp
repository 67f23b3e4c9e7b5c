#include "update/replace_windows.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/process.h"
#include "platform/utf8_path.h"
#include "update/update_file.h"

namespace pelmora::update {

std::string backupPath(std::string_view executable) { return std::string(executable) + ".pelmora-update-backup"; }

namespace {

// PowerShell also ends a single-quoted literal at the typographic quotes
// U+2018 to U+201B (UTF-8: E2 80 98 to E2 80 9B).
size_t singleQuoteLength(std::string_view text, size_t at) {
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
    size_t quoteLength = singleQuoteLength(path, at);
    if (quoteLength > 0) {
      quoted.append(path.substr(at, quoteLength));
      quoted.append(path.substr(at, quoteLength));
      at += quoteLength;
      continue;
    }
    quoted += path[at++];
  }
  return quoted + "'";
}

std::string replacementScript(long processID, std::string_view source, std::string_view destination,
                              std::string_view backup) {
  return fmt::format(
      "$ErrorActionPreference = 'Stop'\n"
      "$processId = {}\n"
      "$source = {}\n"
      "$destination = {}\n"
      "$backup = {}\n"
      "try {{\n"
      "  Wait-Process -Id $processId -ErrorAction SilentlyContinue\n"
      "  if (Test-Path -LiteralPath $destination) {{\n"
      "    [System.IO.File]::Replace($source, $destination, $backup, $true)\n"
      "    Remove-Item -LiteralPath $backup -Force -ErrorAction SilentlyContinue\n"
      "  }} else {{\n"
      "    Move-Item -LiteralPath $source -Destination $destination\n"
      "  }}\n"
      "}} finally {{\n"
      "  Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue\n"
      "}}\n",
      processID, quotePowerShellPath(source), quotePowerShellPath(destination), quotePowerShellPath(backup));
}

sdkerrors::Result<std::filesystem::path> writeReplacementScript(long processID, const std::filesystem::path& source,
                                                                const std::filesystem::path& destination) {
  auto file = UpdateFile::Create(destination.parent_path(), ".ps1");
  if (!file) return file.error();
  // Windows PowerShell reads a script without a byte order mark in the ANSI
  // code page, which would garble paths outside ASCII.
  const std::string target = platform::UTF8FromPath(destination);
  std::string script = "\xEF\xBB\xBF" + replacementScript(processID, platform::UTF8FromPath(source), target,
                                                           backupPath(target));
  if (auto err = (*file)->Write(script)) return err;
  if (auto err = (*file)->Close()) return err;
  (*file)->Keep();
  return (*file)->Path();
}

sdkerrors::Result<bool> replaceWithScript(const std::filesystem::path& current, const std::filesystem::path& update) {
  auto script = writeReplacementScript(platform::CurrentProcessID(), update, current);
  if (!script) return script.error();
  auto err = platform::StartDetached("powershell.exe",
                                     {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy",
                                      "Bypass", "-File", platform::UTF8FromPath(*script)});
  if (err) {
    std::error_code ignored;
    std::filesystem::remove(*script, ignored);
    return err;
  }
  return true;
}

}  // namespace pelmora::update
