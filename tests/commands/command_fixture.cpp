#include "command_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "cli/usage.h"
#include "commands/root.h"
#include "config/config.h"

namespace pelmora::commandstest {

namespace {

const char* const controlledVariables[] = {
    "HOME",          "PELMORA_URL",   "PELMORA_API_URL", "PELMORA_TOKEN", "PELMORA_DEBUG", "PELMORA_NO_LOG",
    "DOVREL_URL",    "DOVREL_API_URL", "DOVREL_TOKEN",   "DOVREL_DEBUG",  "DOVREL_NO_LOG",
};

std::filesystem::path makeHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-commands-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

std::optional<std::string> Outcome::UsageMessage() const {
  if (const auto* usage = err.Find<cli::usageError>()) return usage->Message();
  return std::nullopt;
}

CommandTest::CommandTest() : home_(makeHome()) {
  for (const char* name : controlledVariables) {
    const char* value = getenv(name);
    savedEnvironment_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    unsetenv(name);
  }
  setenv("HOME", home_.c_str(), 1);
}

CommandTest::~CommandTest() {
  for (const auto& [name, value] : savedEnvironment_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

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

size_t CommandTest::APIRequestCount() { return service_.Requests("", "/api/.*").size(); }

std::string CommandTest::ConfigPath() const { return (home_ / ".pelmora" / "config.json").string(); }

std::string CommandTest::ReadConfigFile() const {
  std::ifstream in(ConfigPath());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, std::string> CommandTest::BinaryEnvironment() const { return {{"HOME", home_.string()}}; }

std::string CommandTest::WriteFile(const std::string& name, const std::string& bytes) const {
  auto path = home_ / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

}  // namespace pelmora::commandstest
