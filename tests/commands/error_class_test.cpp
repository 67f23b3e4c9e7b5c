/*
 * Checks that commands::ErrorClassOf picks an error's class from the kinds of error in its chain,
 * not from its message text. Each case builds an error the way a command would and names the class
 * expected. Typed errors wrapped under a Wrapf message or a log path must still give their own
 * class, while plain and system errors fall back to local.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "cli/command.h"
#include "cli/usage.h"
#include "client/client.h"
#include "commands/error_class.h"
#include "ctx/context.h"
#include "http/transport.h"
#include "platform/errors.h"
#include "sdkerrors/values.h"
#include "transfer/store_error.h"

namespace pelmora {
namespace {

using sdkerrors::Error;

TEST(ErrorClassTest, FollowsTheKindsInTheChain) {
  cli::Command command("upload", "Upload package artifacts");
  const Error interrupted = sdkerrors::Make<sdkerrors::InterruptedError>("interrupt");
  const Error refused = sdkerrors::Make<transfer::StoreRefusal>(403, "AccessDenied");
  const Error api = sdkerrors::Make<client::APIError>(409, "VERSION_EXISTS", "exists");
  const Error transport = sdkerrors::Make<http::TransportError>(7, "Failed to connect to 127.0.0.1 port 9");
  // The typed errors are built once above, then wrapped. The classifier therefore has to find them
  // beneath the wrapping message or the attached log path.
  const struct {
    const char* name;
    Error err;
    const char* want;
  } cases[] = {
      {"plain", sdkerrors::New("project token is required"), "local"},
      {"system", platform::SystemError("open", "app.zip", ENOENT), "local"},
      {"usage", cli::newUsageError(command, "--upload-concurrency must be between 1 and 8"), "usage"},
      {"interrupt under a message", sdkerrors::Wrapf(interrupted, "R2 part 1 not sent: {}", interrupted),
       "interrupted"},
      {"store refusal after retries", sdkerrors::Wrapf(refused, "R2 part 2 failed after 4 attempts: {}", refused),
       "store"},
      {"API error with a log path", sdkerrors::WithLogPath(api, "/tmp/upload.log"), "service"},
      {"transport", sdkerrors::Wrapf(transport, "R2 transfer interrupted: {}", transport), "network"},
      {"deadline", sdkerrors::Wrapf(ctx::DeadlineExceeded(), "API request timed out after 30s"), "network"},
      // The text says nothing; only the kinds decide.
      {"text alone", sdkerrors::New("R2 part 2 rejected: HTTP 403 (AccessDenied)"), "local"},
  };
  // Streaming the case name into the failure output shows which row broke when a class differs.
  for (const auto& c : cases) EXPECT_EQ(commands::ErrorClassOf(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace pelmora
