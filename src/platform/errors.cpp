/*
 * Tells whether an error chain holds a system failure that found nothing.
 */
#include "platform/errors.h"

namespace pelmora::platform {

bool IsNotFound(const sdkerrors::Error& error) {
  const auto* failure = error.Find<SystemFailure>();
  return failure != nullptr && failure->NotFound();
}

}  // namespace pelmora::platform
