#pragma once

#include <string>
#include <string_view>

namespace pelmora::client {

// Escapes a value for one URL path segment: letters, digits and - _ . ~ : @
// & = + $ stay; every other byte (/ ; , ? and the blank included) becomes
// %XX with upper-case hexadecimal digits. A segment that is "." or ".."
// is escaped whole (%2E, %2E%2E), so it cannot be read as a dot segment.
std::string PathEscape(std::string_view segment);

// Escapes a value for a query component: letters, digits and - _ . ~ stay,
// the blank becomes +, every other byte becomes %XX.
std::string QueryEscape(std::string_view value);

}  // namespace pelmora::client
