/*
 * Quotes arguments for Windows command lines, where backslashes are literal except in a run that
 * ends at a quote or at the closing quote.
 */
#include "platform/command_line.h"

namespace pelmora::platform {

std::string QuoteWindowsArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each backslash is doubled and one more escapes the quote: a\"b comes out as
    // "a\\\"b".
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = QuoteWindowsArgument(program);
  for (const auto& argument : arguments) {
    line += ' ';
    line += QuoteWindowsArgument(argument);
  }
  return line;
}

}  // namespace pelmora::platform
