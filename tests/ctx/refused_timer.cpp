// Makes deadlines in a process whose deadline timer thread is refused at
// first, as a process over its thread limit would be, and prints what each
// context reports. A process of its own: elsewhere the thread is running.
#include <chrono>
#include <iostream>
#include <system_error>

#include "ctx/context.h"

int main() {
  using namespace pelmora;
  ctx::UseTimerThreadStarter([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  auto refused = ctx::WithTimeout(ctx::Context(), std::chrono::hours(1));
  std::cout << (refused.context.Done() ? "done" : "running") << "\n"
            << refused.context.Err().Message() << "\n"
            << refused.context.Cause().Message() << "\n";

  ctx::UseTimerThreadStarter(platform::SystemThread);
  auto served = ctx::WithTimeout(ctx::Context(), std::chrono::milliseconds(1));
  served.context.Wait();
  std::cout << served.context.Cause().Message() << std::endl;
  return 0;
}
