#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmora::platform {

// One argument of a Windows command line, written so that the C runtime's
// parser (CommandLineToArgvW) reads it back unchanged: quoted when empty or
// holding blanks or quotes, with backslashes doubled before a quote.
std::string QuoteWindowsArgument(std::string_view argument);

// The program and its arguments as one Windows command line.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace pelmora::platform
