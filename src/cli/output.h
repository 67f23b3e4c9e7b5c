#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "sdkerrors/error.h"
#include "text/json.h"

namespace pelmora::cli {

// Writes `value` as one JSON document: two-blank indentation, < > & escaped,
// one final line feed. Records keep declared order (use text::OrderedJSON).
template <class Json>
sdkerrors::Error writeJSON(std::ostream& out, const Json& value) {
  return text::WriteJSON(out, value);
}

// True only for the process's own standard output or error stream while it
// is a terminal; files, pipes and string streams give false.
bool isTerminal(const std::ostream& out);
// The same test for the process's standard input.
bool isTerminalReader(const std::istream& in);

// Asks `prompt` with " [y/N]: " and reads one answer; "y" and "yes" (any
// case, blanks ignored) confirm. With `assumeYes` nothing is asked or read.
// Refuses, before printing anything, when `in` is not a terminal.
sdkerrors::Result<bool> confirmAction(std::istream& in, std::ostream& out, bool assumeYes, const std::string& prompt);

// The interactive half of confirmAction: prompts and reads, whatever `in` is.
sdkerrors::Result<bool> promptConfirmation(std::istream& in, std::ostream& out, const std::string& prompt);

// The --base-url value as `command` sees it: its own flag when non-empty,
// else the inherited one; "" when not given. Not trimmed.
std::string inheritedBaseURL(Command& command);

}  // namespace pelmora::cli
