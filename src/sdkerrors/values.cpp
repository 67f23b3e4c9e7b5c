/*
 * Builds the messages of interrupt errors and attaches extra detail lines and a log path to
 * errors, both as outer links around the original error, which stays reachable as the cause.
 */
#include "sdkerrors/values.h"

#include <fmt/format.h>

namespace pelmora::sdkerrors {

namespace {

// Trims ASCII white space only; an all-blank text gives "".
std::string trimSpace(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string InterruptedError::Message() const {
  if (trimSpace(Signal).empty()) return "Interrupted";
  return fmt::format("Interrupted ({})", Signal);
}

Error WithLogPath(Error err, const std::string& logPath, const std::vector<std::string>& details) {
  if (!err) return err;
  std::string text = err.Message();
  bool extended = false;
  for (const auto& detail : details) {
    std::string trimmed = trimSpace(detail);
    if (trimmed.empty()) continue;
    text += "\n" + trimmed;
    extended = true;
  }
  // Wraps only when at least one detail was added, keeping err as the cause.
  if (extended) err = Make<MessageError>(text, err);
  if (trimSpace(logPath).empty()) return err;
  return Make<LoggedError>(err, logPath);
}

std::string GetLogPath(const Error& err) {
  for (Error link = err; link; link = link.Cause()) {
    // Finds the first carrier from the outside in, whatever kind of link it is.
    if (auto carrier = dynamic_cast<const LogPathCarrier*>(link.Get())) return carrier->LogPath();
  }
  return "";
}

}  // namespace pelmora::sdkerrors
