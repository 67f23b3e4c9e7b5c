/*
 * Builds the fixture shared by the command tests. Each test gets an environment isolated to a
 * temporary home and a fake service that stored logins point at. A command runs either in-process,
 * with string streams for its standard streams, or as the built binary in a child process,
 * optionally on a terminal. ActAsBrowser plays the browser's two hops of a login so tests can
 * inspect or alter the redirect in between.
 */
#include "command_fixture.h"

#include <sstream>

#include <httplib.h>

#include "cli/usage.h"
#include "commands/root.h"
#include "config/config.h"
#include "support/files.h"

namespace pelmora::commandstest {

namespace {

// The binary's path becomes argv[0], followed by the command's words.
std::vector<std::string> pelmoraCall(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PELMORA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Splits "http://host:port/path?query" into the origin and the rest.
std::pair<std::string, std::string> splitURL(const std::string& url) {
  auto pathStart = url.find('/', url.find("://") + 3);
  return {url.substr(0, pathStart), url.substr(pathStart)};
}

}  // namespace

// Yields a message only when the error holds a cli::UsageError.
std::optional<std::string> Outcome::UsageMessage() const {
  if (const auto* usage = err.Find<cli::UsageError>()) return usage->Message();
  return std::nullopt;
}

// Runs before any test body. `home_` and `service_` are declared before `environment_`, so they
// already exist when isolation starts.
CommandTest::CommandTest() { environment_.Isolate(home_.Path()); }

// Writes the stored config directly into home/.pelmora with the fake's URL, so later runs
// authenticate as `userEmail` with `userToken` without running login.
void CommandTest::LogIn(const std::string& expiresAt) {
  service_.API().AddUser(userEmail, "Dev User", userToken);
  auto err = config::WriteFileConfig((home_ / ".pelmora").string(),
                                     {.BaseURL = service_.BaseURL(),
                                      .UserToken = userToken,
                                      .Email = userEmail,
                                      .ExpiresAt = expiresAt});
  ASSERT_FALSE(err) << err.Message();
}

std::string CommandTest::AddProject(const std::string& name, const std::string& description,
                                    const std::string& category) {
  return service_.API().AddProject(
      {.owner = userEmail, .name = name, .description = description, .category = category});
}

// Builds a fresh root command for each call, so no flag values carry over between runs. The output
// is read from the streams only after Execute returns.
Outcome CommandTest::Run(const std::vector<std::string>& args, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  auto root = commands::NewRootCommand(in, out, err);
  Outcome outcome;
  outcome.err = root->Execute(ctx::Context(), args);
  outcome.out = out.str();
  outcome.errText = err.str();
  return outcome;
}

std::vector<fakeservice::RecordedRequest> CommandTest::Requests(const std::string& method,
                                                                const std::string& pathRegex) {
  return service_.Requests(method, pathRegex);
}

// Counts recorded requests whose path matches /api/.*, with an empty method argument. Tests use a
// zero to show that nothing reached the service.
size_t CommandTest::APIRequestCount() { return service_.Requests("", "/api/.*").size(); }

std::string CommandTest::ConfigPath() const { return (home_ / ".pelmora" / "config.json").string(); }

std::string CommandTest::ReadConfigFile() const { return testsupport::ReadFile(ConfigPath()); }

std::map<std::string, std::string> CommandTest::BinaryEnvironment() const {
  return testsupport::HomeVariables(home_.Path());
}

// Waits for the prompt before typing, so the answer is not sent before the program reads it. The
// terminal makes the program behave as if a person were at it.
testsupport::ProcessResult CommandTest::AnswerOnATerminal(const std::vector<std::string>& args,
                                                          const std::string& prompt, const std::string& typed) const {
  testsupport::Process child({.args = pelmoraCall(args), .env = BinaryEnvironment(), .terminal = true});
  child.WaitForOutput(prompt);
  child.Write(typed);
  return child.Wait();
}

std::string CommandTest::WriteFile(const std::string& name, const std::string& bytes) const {
  return home_.Write(name, bytes).string();
}

// Returns -1 when the page does not answer with 302 or when either request gets no response.
// `tamper` receives the Location value and returns the URL actually followed, which lets a test
// alter the callback before the loopback server sees it.
int ActAsBrowser(const std::string& loginURL, const std::function<std::string(std::string)>& tamper) {
  auto [serviceOrigin, pagePath] = splitURL(loginURL);
  httplib::Client page(serviceOrigin);
  auto redirect = page.Get(pagePath);
  if (!redirect || redirect->status != 302) return -1;
  auto [loopbackOrigin, callbackPath] = splitURL(tamper(redirect->get_header_value("Location")));
  httplib::Client loopback(loopbackOrigin);
  auto callback = loopback.Get(callbackPath);
  return callback ? callback->status : -1;
}

testsupport::ProcessResult RunPelmora(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, const std::string& input) {
  return testsupport::RunProcess({.args = pelmoraCall(args), .env = env}, input);
}

}  // namespace pelmora::commandstest
