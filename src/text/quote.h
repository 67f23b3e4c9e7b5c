#pragma once

#include <string>
#include <string_view>

namespace pelmora::text {

// The text in double quotes, with quotes, backslashes and unprintable
// characters escaped as Go's %q writes them (\n, \t, \x01, \u00a0, ...).
std::string Quote(std::string_view text);

// Text from outside (a server's reply) made safe to print or log: C0 and C1
// control characters, DEL and bytes of invalid UTF-8 become visible escapes
// (\r, \x1b, \u009b); tab and line feed stay as they are.
std::string Printable(std::string_view text);

// The same for text that must stay on one line (a table cell, the value
// after a label): tab and line feed are escaped too.
std::string PrintableLine(std::string_view text);

// The text without leading and trailing white space.
std::string TrimSpace(std::string_view text);

}  // namespace pelmora::text
