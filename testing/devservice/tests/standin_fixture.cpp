/*
 * Builds command lines for the dev-service binary and starts it on the test's own scratch data
 * directory, then reads the Base URL, project and token from the banner it prints into a StandIn.
 */
#include "standin_fixture.h"

#include <regex>

namespace pelmora::demotest {

testsupport::ProcessSpec standInSpec(const std::vector<std::string>& args) {
  std::vector<std::string> command = {PELMORA_DEV_SERVICE_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return {.args = std::move(command)};
}

StandIn StandInTest::start(const std::vector<std::string>& extra) {
  StandIn standIn;
  // Port 0 lets the service choose its port, so callers learn the address only from the printed
  // Base URL.
  std::vector<std::string> args = {"--data", dataDir().string(), "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  standIn.process = std::make_unique<testsupport::Process>(standInSpec(args));
  std::string output = standIn.process->WaitForOutput("Stop with Ctrl-C.\n");
  std::smatch match;
  // If the banner does not match, all three fields stay empty; tests check baseURL.empty() for
  // that case.
  if (std::regex_search(output, match, std::regex("Base URL: (\\S+)\nProject: (\\S+)\nProject token: (\\S+)\n"))) {
    standIn.baseURL = match[1];
    standIn.project = match[2];
    standIn.token = match[3];
  }
  return standIn;
}

}  // namespace pelmora::demotest
