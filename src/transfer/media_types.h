#pragma once

#include <map>
#include <string>

namespace pelmora::transfer {

// Media types by extension: lower-case keys with their dot (".zip").
using mediaTypeTable = std::map<std::string, std::string>;

// The content type of a file published as `name`, sent with its "init" and
// with every PUT: the built-in table first, then the types the system
// registers, "application/octet-stream" when neither knows the extension.
std::string contentTypeFor(const std::string& name);

// The same, with `system` standing in for the system's registrations.
std::string contentTypeFor(const std::string& name, const mediaTypeTable& system);

// The system's registrations as the lookup uses them: text types gain
// "; charset=utf-8" when they name no charset, and .js registered as plain
// text is left out.
mediaTypeTable systemMediaTypes(const std::map<std::string, std::string>& registered);

}  // namespace pelmora::transfer
