#pragma once

#include <string>
#include <vector>

#include "sdkerrors/error.h"

namespace pelmora::sdkerrors {

// The cancellation cause of a run stopped by a signal.
class InterruptedError final : public ErrorValue {
 public:
  explicit InterruptedError(std::string signal) : Signal(std::move(signal)) {}
  std::string Message() const override;
  std::string Signal;
};

// Anything in a chain that carries a command log's path.
class LogPathCarrier {
 public:
  virtual ~LogPathCarrier() = default;
  virtual std::string LogPath() const = 0;
};

// Attaches a log path without changing the text.
class LoggedError final : public ErrorValue, public LogPathCarrier {
 public:
  LoggedError(Error err, std::string logPath) : err_(std::move(err)), logPath_(std::move(logPath)) {}
  std::string Message() const override { return err_.Message(); }
  Error Cause() const override { return err_; }
  std::string LogPath() const override { return logPath_; }

 private:
  Error err_;
  std::string logPath_;
};

// Adds the non-blank details as extra lines of the error's text and attaches
// the log path when it is not blank. An empty error stays empty.
Error WithLogPath(Error err, const std::string& logPath, const std::vector<std::string>& details = {});

// The log path of the outermost carrier in the chain, or "".
std::string GetLogPath(const Error& err);

}  // namespace pelmora::sdkerrors
