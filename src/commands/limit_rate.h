#pragma once

#include <cstdint>

#include "cli/flags.h"
#include "transfer/batch.h"

namespace pelmora::commands {

// --limit-rate of the publishing commands: a rate in curl's syntax, stored
// in bytes per second; 0 while the flag is not given. A value that is not
// such a rate is refused by the parser, as a bad number is.
void addLimitRateFlag(cli::FlagSet& flags, std::int64_t* bytesPerSecond);

// The engine's settings for a run at `bytesPerSecond` (0: unlimited): one
// limiter that every transfer of the run shares.
transfer::Settings rateLimitedTransfers(std::int64_t bytesPerSecond);

}  // namespace pelmora::commands
