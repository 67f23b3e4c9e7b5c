// pelmora-dev-service: a local stand-in of the Pelmora service on 127.0.0.1.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devservice/dev_service.h"
#include "devservice/options.h"

namespace {

using pelmora::devservice::DevService;

int fail(const std::string& message) {
  std::cerr << "pelmora-dev-service: " << message << std::endl;
  return 1;
}

const char* signalName(int signal) { return signal == SIGINT ? "interrupt" : "terminated"; }

}  // namespace

int main(int argc, char** argv) {
  auto options = pelmora::devservice::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "pelmora-dev-service: " << options.error().Message() << "\n\n" << pelmora::devservice::Usage();
    return 2;
  }
  if (options->help) {
    std::cout << pelmora::devservice::Usage();
    return 0;
  }

  // Blocked before the first thread starts, so that every thread inherits
  // the mask and the signals wait for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A reader of the request log that went away must not end the service.
  std::signal(SIGPIPE, SIG_IGN);

  auto service = DevService::Start(*options, std::cout);
  if (!service) return fail(service.error().Message());
  std::cout << fmt::format("pelmora-dev-service: a local stand-in of the Pelmora service\n"
                           "Data: {}\n{}Login account: {}\n"
                           "Stop with Ctrl-C.\n",
                           (*service)->DataDir().string(), (*service)->Info(), pelmora::devservice::DevUserEmail)
            << std::flush;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::cout << "Stopping (" << signalName(signal) << ")" << std::endl;
  if (auto err = (*service)->Stop()) return fail(err.Message());
  std::cout << "Stopped; the state is saved in " << (*service)->DataDir().string() << std::endl;
  return 0;
}
