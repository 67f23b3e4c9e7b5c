/*
 * Small I/O helpers for commands. They test whether a stream is one of the process's standard
 * streams attached to a terminal, ask a yes/no confirmation, and find the --base-url value a
 * command sees. confirmAction allows promptConfirmation to run only when assumeYes is unset and
 * stdin is a terminal.
 */
#include "cli/output.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "platform/terminal.h"
#include "text/quote.h"

namespace pelmora::cli {

using sdkerrors::Error;

bool isTerminal(const std::ostream& out) {
  // Matched by object identity: only std::cout itself qualifies, not another stream sharing its
  // buffer.
  if (&out == &std::cout) return platform::IsTerminal(platform::StandardStream::Output);
  if (&out == &std::cerr || &out == &std::clog) return platform::IsTerminal(platform::StandardStream::Error);
  return false;
}

bool isTerminalReader(const std::istream& in) {
  return &in == &std::cin && platform::IsTerminal(platform::StandardStream::Input);
}

sdkerrors::Result<bool> confirmAction(std::istream& in, std::ostream& out, bool assumeYes, const std::string& prompt) {
  if (assumeYes) return true;
  if (!isTerminalReader(in)) return sdkerrors::New("non-interactive deletion requires --yes");
  return promptConfirmation(in, out, prompt);
}

sdkerrors::Result<bool> promptConfirmation(std::istream& in, std::ostream& out, const std::string& prompt) {
  out << prompt << " [y/N]: " << std::flush;
  std::string line;
  std::getline(in, line);
  // A last line without a line feed sets eof but is non-empty, so it is still answered; only an
  // empty read on a bad or ended stream fails.
  if (line.empty() && in.bad()) return sdkerrors::New("read confirmation: input error");
  if (line.empty() && in.eof()) return sdkerrors::New("read confirmation: end of input");
  std::string answer = text::TrimSpace(line);
  std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
  // Any other answer, including an empty line, means no.
  return answer == "y" || answer == "yes";
}

std::string inheritedBaseURL(Command& command) {
  const std::string name = "base-url";
  // The command's own flag is used only when non-empty; an empty one falls through to persistent
  // flags.
  if (const Flag* own = command.Flags().Lookup(name); own != nullptr && !own->Value->String().empty()) {
    return own->Value->String();
  }
  // The search starts at the command itself, so its own persistent flags come before its
  // ancestors'. The first match is returned even when its value is empty.
  for (Command* c = &command; c != nullptr; c = c->Parent()) {
    if (const Flag* inherited = c->PersistentFlags().Lookup(name)) return inherited->Value->String();
  }
  return "";
}

}  // namespace pelmora::cli
