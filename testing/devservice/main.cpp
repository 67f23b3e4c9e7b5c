// pelmora-dev-service: a local stand-in of the Pelmora service on 127.0.0.1.
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devservice/dev_service.h"
#include "devservice/options.h"
#include "platform/broken_pipe.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

using pelmora::devservice::DevService;

int fail(const std::string& message) {
  std::cerr << "pelmora-dev-service: " << message << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  pelmora::platform::UseSystemConsole();
  auto options = pelmora::devservice::ParseOptions(pelmora::platform::CommandLineArguments(argc, argv));
  if (!options) {
    std::cerr << "pelmora-dev-service: " << options.error().Message() << "\n\n" << pelmora::devservice::Usage();
    return 2;
  }
  if (options->help) {
    std::cout << pelmora::devservice::Usage();
    return 0;
  }

  // Watched before the first server thread starts, so a stop request
  // always reaches the watch.
  std::promise<std::string> stopRequest;
  auto watch = pelmora::platform::SignalWatch::Start(
      [&stopRequest](const std::string& name) { stopRequest.set_value(name); }, pelmora::platform::SystemThread);
  if (!watch) return fail(watch.error().Message());
  // A reader of the request log that went away must not end the service.
  pelmora::platform::IgnoreBrokenPipe();

  auto service = DevService::Start(*options, std::cout);
  if (!service) return fail(service.error().Message());
  std::cout << fmt::format("pelmora-dev-service: a local stand-in of the Pelmora service\n"
                           "Data: {}\n{}Login account: {}\n"
                           "Stop with Ctrl-C.\n",
                           (*service)->DataDir(), (*service)->Info(), pelmora::devservice::DevUserEmail)
            << std::flush;

  std::cout << "Stopping (" << stopRequest.get_future().get() << ")" << std::endl;
  if (auto err = (*service)->Stop()) return fail(err.Message());
  std::cout << "Stopped; the state is saved in " << (*service)->DataDir() << std::endl;
  return 0;
}
