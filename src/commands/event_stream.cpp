/*
 * Wraps a publishing command's work with the optional --events stream, and passes that stream on
 * to the transfer engine's settings. runWithEvents holds the stream for the whole of the work
 * call; withEventsObserver attaches the stream's observer.
 */
#include "commands/event_stream.h"

#include "cli/usage.h"
#include "commands/error_class.h"

namespace pelmora::commands {

sdkerrors::Error runWithEvents(cli::Command& command, const std::string& path,
                               const std::function<sdkerrors::Error(publish::EventStream* events)>& work) {
  if (path.empty()) {
    // An empty path together with a changed flag means --events was given an empty value, which is
    // a usage error; an unset flag means no stream.
    if (command.Changed("events")) return cli::newUsageError(command, "--events needs a file name, or - for standard error");
    return work(nullptr);
  }
  auto events = publish::EventStream::Open(path, command.ErrOrStderr());
  if (!events) return events.error();
  sdkerrors::Error err = work(events->get());
  if (err) {
    (*events)->Failed(cli::ReportedText(err), ErrorClassOf(err));
    return err;
  }
  // A reader of a stream with lines missing must not take the run for whole.
  sdkerrors::Error lost = (*events)->WriteError();
  if (lost) return sdkerrors::Wrapf(lost, "event stream incomplete: {}", lost);
  return {};
}

transfer::Settings withEventsObserver(transfer::Settings settings, publish::EventStream* events) {
  // Without a stream the settings pass through untouched.
  if (events != nullptr) settings.Events = events->Observer();
  return settings;
}

}  // namespace pelmora::commands
