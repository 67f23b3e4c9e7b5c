#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include "sdkerrors/error.h"

namespace pelmora::platform {

// Starts a thread running `work`. Like std::thread, it throws
// std::system_error when the system refuses one (a process over its
// thread limit). Each thread of the program is started through one, so
// that tests can refuse it.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

// The system's own: std::thread.
std::thread SystemThread(std::function<void()> work);

// Runs `work` on a thread from `start`. A refused thread is an error that
// names it: "cannot start <what>: <reason>".
[[nodiscard]] sdkerrors::Result<std::thread> StartThread(const ThreadStarter& start, std::string_view what,
                                                         std::function<void()> work);

}  // namespace pelmora::platform
