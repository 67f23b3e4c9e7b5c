#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"
#include "ctx/context.h"
#include "logging/logger.h"
#include "sdkerrors/error.h"

namespace pelmora::app {

// What a command hands to RunLoggedCommand. Config supplies HomeDir, NoLog
// and Debug; the rest is written to the log's context block.
struct RunOptions {
  config::Config Config;
  std::string BaseURL;
  std::string Version;
  std::vector<std::string> Files;
  std::string Dir;
};

// The work of a logged command. It receives the runner's context unchanged
// and the run's logger (disabled when logging is off).
using LoggedWork = std::function<sdkerrors::Error(ctx::Context, logging::Logger&)>;

// Runs `work` inside a command log: opens the log (the work does not run
// when that fails), writes the context block, runs the work, flushes the log
// and returns the work's error with the log path attached. A work that
// succeeds after `context` ended yields the context's cause. On success
// with Config.Debug, "[pelmora] Log: <path>" goes to `out`.
sdkerrors::Error RunLoggedCommand(ctx::Context context, std::ostream& out, std::string commandName, LoggedWork work,
                                  RunOptions options);

}  // namespace pelmora::app
