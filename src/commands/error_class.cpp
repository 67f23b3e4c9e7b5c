/*
 * Sorts a failed run's error into a class by searching its chain for known kinds in a fixed order,
 * so the earliest check wins. Example: an error whose chain holds both an APIError and a
 * TransportError is "service".
 */
#include "commands/error_class.h"

#include "cli/usage.h"
#include "client/client.h"
#include "ctx/context.h"
#include "http/transport.h"
#include "sdkerrors/values.h"
#include "transfer/store_error.h"

namespace pelmora::commands {

std::string_view ErrorClassOf(const sdkerrors::Error& err) {
  // An interrupt shows through whatever the cancelled step made of it.
  if (err.Find<sdkerrors::InterruptedError>()) return "interrupted";
  if (err.Find<cli::UsageError>()) return "usage";
  if (err.Find<transfer::StoreRefusal>()) return "store";
  if (err.Find<client::APIError>()) return "service";
  // A context deadline counts as network, as no answer came in time.
  if (err.Find<http::TransportError>() || err.Is(ctx::DeadlineExceeded())) return "network";
  return "local";
}

}  // namespace pelmora::commands
