#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sdkerrors/error.h"

namespace pelmora::devservice {

// Replaces `path` with `contents` (owner-only) through a temporary file and a
// rename, so a crash leaves the old file or the new one, never a part of one.
sdkerrors::Error WriteAtomically(const std::filesystem::path& path, const std::string& contents);

// The JSON document saved at `path`; nothing when there is no such file.
sdkerrors::Result<std::optional<nlohmann::json>> ReadState(const std::filesystem::path& path);

}  // namespace pelmora::devservice
