#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sdkerrors/error.h"

namespace pelmora::devservice {

// The JSON document saved at `path`; nothing when there is no such file.
sdkerrors::Result<std::optional<nlohmann::json>> ReadState(const std::string& path);

}  // namespace pelmora::devservice
