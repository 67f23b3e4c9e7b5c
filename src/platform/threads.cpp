/*
 * Starts threads through an injectable starter, and turns the std::system_error that a refused
 * start throws into an error naming the thread and the system's reason.
 */
#include "platform/threads.h"

#include <system_error>

namespace pelmora::platform {

std::thread SystemThread(std::function<void()> work) { return std::thread(std::move(work)); }

sdkerrors::Result<std::thread> StartThread(const ThreadStarter& start, std::string_view what,
                                           std::function<void()> work) {
  try {
    return start(std::move(work));
  } catch (const std::system_error& refused) {
    return sdkerrors::Errorf("cannot start {}: {}", what, refused.code().message());
  }
}

}  // namespace pelmora::platform
