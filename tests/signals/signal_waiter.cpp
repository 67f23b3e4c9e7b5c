// Waits under the interrupt watch like a command would: reports what ended
// its context, then keeps winding down until its input closes.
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
  std::cout << "finished after " << handler.Signal() << std::endl;
  handler.Stop();
  return 0;
}
