/*
 * Implements the config command: it resolves the configuration and prints the service URLs and,
 * when present, the stored login's e-mail address and expiry as NAME=value lines. The printing
 * runs inside app::RunLoggedCommand, which is given the loaded configuration and its base URL.
 */
#include "commands/config_cmd.h"

#include <fmt/format.h>

#include "app/run.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "config/config.h"
#include "text/quote.h"
#include "text/url.h"

namespace pelmora::commands {

using cli::Command;
using cli::noPositionalArgs;
using cli::inheritedBaseURL;

namespace {

sdkerrors::Error printConfig(const config::Config& config, std::ostream& out, logging::Logger& logger) {
  // User info is removed from both URLs, and every value goes through PrintableLine, so no
  // credential in a URL and no control character from the file reaches the output.
  out << fmt::format("PELMORA_URL={}\n", text::PrintableLine(text::WithoutUserInfo(config.BaseURL)));
  out << fmt::format("PELMORA_API_URL={}\n", text::PrintableLine(text::WithoutUserInfo(config.APIBaseURL)));
  if (!config.Email.empty()) out << fmt::format("PELMORA_USER={}\n", text::PrintableLine(config.Email));
  if (!config.ExpiresAt.empty()) {
    out << fmt::format("PELMORA_USER_EXPIRES_AT={}\n", text::PrintableLine(config.ExpiresAt));
  }
  out.flush();
  // The stream is checked after the flush, since buffered writes may only fail then; the log line
  // is written only on success.
  if (!out) return sdkerrors::New("write config output: stream error");
  logger.Log("[pelmora] Config output printed");
  return {};
}

sdkerrors::Error runConfig(Command& command, std::ostream& out) {
  auto config = config::LoadWithBaseURL("", inheritedBaseURL(command));
  if (!config) return config.error();
  app::RunOptions options;
  // The logged run gets the same configuration that is printed.
  options.Config = *config;
  options.BaseURL = config->BaseURL;
  return app::RunLoggedCommand(
      command.Context(), out, "config",
      [&](ctx::Context, logging::Logger& logger) { return printConfig(*config, out, logger); }, options);
}

}  // namespace

std::unique_ptr<Command> newConfigCommand(std::ostream& out) {
  return std::make_unique<Command>("config", "Print SDK config values", noPositionalArgs,
                                   [&out](Command& self, const std::vector<std::string>&) {
                                     return runConfig(self, out);
                                   });
}

}  // namespace pelmora::commands
