#pragma once

#include <string>
#include <string_view>

namespace pelmora::update {

// Where the replacement script keeps the old executable while it swaps files.
std::string backupPath(std::string_view executable);

// A PowerShell single-quoted literal of `path`: every single quote doubled
// (the typographic ones too), so nothing in the path is expanded or ends
// the literal.
std::string quotePowerShellPath(std::string_view path);

// The script that waits for process `processID` to exit, then replaces
// `destination` by `source`, keeping `backup` until the swap succeeded, and
// finally deletes itself.
std::string replacementScript(long processID, std::string_view source, std::string_view destination,
                              std::string_view backup);

}  // namespace pelmora::update
