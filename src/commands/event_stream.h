#pragma once

#include <functional>
#include <string>

#include "cli/command.h"
#include "publish/events.h"
#include "sdkerrors/error.h"
#include "transfer/batch.h"

namespace pelmora::commands {

// Runs a publishing command's `work` with the event stream that --events
// names at `path`, or with none when the flag is not given. The stream is
// opened first, so a file that cannot be opened fails the command before
// anything is checked or sent. A failure of `work` is written as the
// "failed" event; a run that succeeded but lost events fails with
// "event stream incomplete: <write error>".
sdkerrors::Error runWithEvents(cli::Command& command, const std::string& path,
                               const std::function<sdkerrors::Error(publish::EventStream* events)>& work);

// The engine's `settings`, reporting to `events` too when there is a stream.
transfer::Settings withEventsObserver(transfer::Settings settings, publish::EventStream* events);

}  // namespace pelmora::commands
