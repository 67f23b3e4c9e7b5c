#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "cli/command.h"
#include "sdkerrors/error.h"

namespace pelmora::cli {

// A failure the user fixes by changing the command line. The entry point
// prints its message and then the help of the command it names.
class UsageError final : public sdkerrors::ErrorValue {
 public:
  UsageError(Command& command, std::string message) : command_(&command), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  Command& command() const { return *command_; }

 private:
  Command* command_;
  std::string message_;
};

template <class... Args>
sdkerrors::Error newUsageError(Command& command, fmt::format_string<Args...> format, Args&&... args) {
  return sdkerrors::Make<UsageError>(command, fmt::format(format, std::forward<Args>(args)...));
}

// Prints "[pelmora] <message>", a blank line and the command's help when
// `err` is or wraps a usage error; says whether it did.
bool RenderUsageError(const sdkerrors::Error& err, std::ostream& out);

// The final report of a failed run: the usage report for a usage error;
// otherwise the text, prefixed with "[pelmora] " unless it already starts
// with "[pelmora]", then "[pelmora] Log: <path>" when a log path is attached.
void ReportError(const sdkerrors::Error& err, std::ostream& out);

// The text the final report starts with: "[pelmora] " and the usage error's
// message, or the error's text as ReportError prints it, without the log
// path and the help.
std::string ReportedText(const sdkerrors::Error& err);

// The argument rule of commands that take no positional arguments.
sdkerrors::Error noPositionalArgs(Command& command, const std::vector<std::string>& args);

// Whether a flag counts as given for the input check.
using FlagTest = std::function<bool(Command&, const std::string& flagName)>;

// Set on the command line to a value that is not blank and not "[]".
bool hasFlagValue(Command& command, const std::string& flagName);
// Set on the command line; a boolean only when true. An empty value counts.
bool hasFlagPresence(Command& command, const std::string& flagName);

// The input check of one command, fixed when the command is built: exactly
// `positionalNames.size()` arguments, every required flag, at least one
// flag of `oneOf` when it is not empty, and neither "." nor ".." as an
// argument or as the value of --project or --channel (they would become a
// dot segment of a request path).
ArgsRule validateInputsWithFlagCheck(std::vector<std::string> positionalNames, std::vector<std::string> requiredFlags,
                                     FlagTest flagTest, std::vector<std::string> oneOf);
ArgsRule validateInputs(std::vector<std::string> positionalNames, std::vector<std::string> requiredFlags,
                        std::vector<std::string> oneOf);
ArgsRule validateInputsByPresence(std::vector<std::string> positionalNames, std::vector<std::string> requiredFlags,
                                  std::vector<std::string> oneOf);

}  // namespace pelmora::cli
