#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::update {

// Where the replacement script keeps the old executable while it swaps files.
std::string backupPath(std::string_view executable);

// A PowerShell single-quoted literal of `path`: every single quote doubled
// (the typographic ones too), so nothing in the path is expanded or ends
// the literal.
std::string quotePowerShellPath(std::string_view path);

// The script that waits for process `processID` to exit, then replaces
// `destination` by `source` (release `version`), keeping the old program as
// its backup until the swap succeeded, and finally deletes itself. A swap
// that fails because a file is held open (a virus scanner reading the new
// program) is tried again for 30 seconds; one that still fails leaves the old
// program in place and the reason in the failed-upgrade record beside it.
std::string replacementScript(long processID, std::string_view version, std::string_view source,
                              std::string_view destination);

// Writes the replacement script of this process as ".pelmora-update-*.ps1"
// in the executable's directory and returns its path; nothing is left
// behind on failure.
sdkerrors::Result<std::filesystem::path> writeReplacementScript(long processID, std::string_view version,
                                                                const std::filesystem::path& source,
                                                                const std::filesystem::path& destination);

// Hands the swap of `current` for `update`, release `version`, to a hidden
// PowerShell that waits for this process to exit; true: the swap finishes
// after exit.
sdkerrors::Result<bool> replaceWithScript(const std::filesystem::path& current, const std::filesystem::path& update,
                                          std::string_view version);

}  // namespace pelmora::update
