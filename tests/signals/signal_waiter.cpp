// Waits under the interrupt watch like a command would: reports what ended
// its context, then keeps winding down until its input closes, and past
// the end of the watch.
#include <csignal>
#include <iostream>
#include <string>

#include "signals/signals.h"

int main() {
  auto watch = pelmora::signals::NotifyContext(pelmora::ctx::Context());
  if (!watch) {
    std::cout << watch.error().Message() << std::endl;
    return 1;
  }
  auto& [context, handler] = *watch;
  std::cout << "ready" << std::endl;
  context.Wait();
  std::cout << context.Cause().Message() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  handler.Stop();
  // Still ending after the watch stopped: late requests are absorbed too.
  std::raise(SIGINT);
  std::raise(SIGTERM);
  std::cout << "finished after " << handler.Signal() << std::endl;
  return 0;
}
