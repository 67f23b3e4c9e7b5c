#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "sdkerrors/error.h"

namespace pelmora::devservice {

// The JSON document saved at `path`; nothing when there is no such file.
sdkerrors::Result<std::optional<nlohmann::json>> ReadState(const std::filesystem::path& path);

}  // namespace pelmora::devservice
