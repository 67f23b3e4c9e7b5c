/*
 * Loads the saved state for DevService::Start: a missing file means a fresh start, while an
 * unreadable file or anything other than a JSON object is refused.
 */
#include "devservice/state_file.h"

#include "platform/errors.h"
#include "platform/files.h"

namespace pelmora::devservice {

sdkerrors::Result<std::optional<nlohmann::json>> ReadState(const std::string& path) {
  auto content = platform::ReadWholeFile(path);
  if (!content) {
    if (platform::IsNotFound(content.error())) return std::optional<nlohmann::json>();
    return content.error();
  }
  // With exceptions turned off, malformed JSON gives a discarded value instead of throwing, and
  // the check below catches it.
  auto state = nlohmann::json::parse(*content, nullptr, false);
  if (state.is_discarded() || !state.is_object()) {
    return sdkerrors::Errorf("{} does not hold a saved state (a JSON object); move it away to start afresh",
                             path);
  }
  return std::optional<nlohmann::json>(std::move(state));
}

}  // namespace pelmora::devservice
