#pragma once

#include <optional>
#include <string>
#include <vector>

// The process's environment variables, names and values in UTF-8.
namespace pelmora::platform {

// Every variable as "NAME=value".
std::vector<std::string> EnvironmentEntries();

std::optional<std::string> EnvironmentValue(const std::string& name);

// Changing TZ reaches the local-time functions at once.
void SetEnvironmentValue(const std::string& name, const std::string& value);
void UnsetEnvironmentValue(const std::string& name);

}  // namespace pelmora::platform
