#pragma once

#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::commands {

// What kind of failure ended a run, for a program reading the event stream:
// "interrupted" (a signal), "usage" (the command line), "store" (the object
// store refused a transfer), "service" (the API answered with an error),
// "network" (no answer: a connection, a time-out, a stall) or "local"
// (everything found on this machine: files, settings, credentials). Decided
// by the kinds in the error's chain, the first of these that matches.
std::string_view ErrorClassOf(const sdkerrors::Error& err);

}  // namespace pelmora::commands
