#pragma once

#include <string>

#include "sdkerrors/error.h"

// Looking at a path without following a symbolic link at its end.
namespace pelmora::platform {

// Whether `path` itself is a symbolic link (on Windows also any other
// reparse point); "lstat <path>: <reason>" when it cannot be queried.
sdkerrors::Result<bool> IsLink(const std::string& path);

}  // namespace pelmora::platform
