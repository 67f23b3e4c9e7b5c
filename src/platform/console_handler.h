#pragma once

// The console control handler that SignalWatch installs on Windows.
namespace pelmora::platform {

// Takes the console event `event` (a CTRL_*_EVENT): the first request while
// a watch is active goes to its callback, later ones are absorbed; true when
// taken, false to pass it on to the next handler (no watch, or an event that
// asks for no stop).
bool HandleConsoleEvent(unsigned long event);

}  // namespace pelmora::platform
