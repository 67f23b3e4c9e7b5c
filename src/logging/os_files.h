#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::logging {

// "<operation> <path>: <system's reason>", the reason in lower case.
sdkerrors::Error systemError(std::string_view operation, const std::string& path, int errnum);

// Creates `path` and its missing parents with `mode`.
sdkerrors::Error makeDirectories(const std::string& path, mode_t mode);

}  // namespace pelmora::logging
