#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "sdkerrors/error.h"
#include "support/environment.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora::commandstest {

// What one in-process run of the command tree left behind.
struct Outcome {
  sdkerrors::Error err;
  std::string out;
  std::string errText;

  // The usage error's message, or nothing when the run failed otherwise or not at all.
  std::optional<std::string> UsageMessage() const;
};

// Every test gets a fresh home directory and a fake service; the commands
// see no other configuration.
class CommandTest : public ::testing::Test {
 protected:
  static constexpr const char* userEmail = "dev@example.com";
  static constexpr const char* userToken = "user-token-1";
  static constexpr const char* farFuture = "2099-01-01T00:00:00Z";

  CommandTest();

  // Stores a login for the fake's user, as login would.
  void LogIn(const std::string& expiresAt = farFuture);
  // A project of the user with the Package and Static Site channels; its ID.
  std::string AddProject(const std::string& name, const std::string& description = "",
                         const std::string& category = "game");

  // Runs the command tree in this process with `input` as standard input.
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "");

  // The API requests that reached the fake, by method and path pattern.
  std::vector<fakeservice::RecordedRequest> Requests(const std::string& method, const std::string& pathRegex);
  size_t APIRequestCount();

  std::string ConfigPath() const;
  std::string ReadConfigFile() const;
  // The environment a run of the real binary needs.
  std::map<std::string, std::string> BinaryEnvironment() const;
  // Runs the real binary on a terminal and types `typed` once it asked `prompt`.
  testsupport::ProcessResult AnswerOnATerminal(const std::vector<std::string>& args, const std::string& prompt,
                                               const std::string& typed) const;
  // A file under the home directory holding `bytes`.
  std::string WriteFile(const std::string& name, const std::string& bytes) const;

  testsupport::TempDir home_;
  fakeservice::FakeService service_;

 private:
  testsupport::ScopedEnvironment environment_;
};

// What a browser does with the login URL: loads the page, follows its
// redirect to the loopback server (after `tamper` had its way with it) and
// returns the status the loopback server answered; -1 when a step failed.
int ActAsBrowser(const std::string& loginURL, const std::function<std::string(std::string)>& tamper);

// Runs the pelmora binary to its end with `input` on a pipe.
testsupport::ProcessResult RunPelmora(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, const std::string& input = "");

}  // namespace pelmora::commandstest
