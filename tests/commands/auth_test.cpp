#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <regex>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "commands/auth_cmd.h"
#include "commands/login_server.h"
#include "command_fixture.h"
#include "commands/auth_cmd.h"
#include "commands/login_server.h"
#include "fakeservice/login_page.h"
#include "support/files.h"

namespace pelmora::commandstest {
namespace {

using testsupport::Process;

// The tamper function that leaves the callback as the browser would send it.
std::string unchanged(std::string url) { return url; }

// Throws if the file is missing or is not JSON, which fails the calling test.
nlohmann::json readJSONFile(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

class LoginTest : public CommandTest {
 protected:
  // Runs login in this process with `opener` standing in for the browser.
  Outcome runLogin(const commands::BrowserOpener& opener, std::vector<std::string> flags = {}) {
    // Login reads nothing from input, so an empty stream is enough.
    std::istringstream in;
    std::ostringstream out;
    // A minimal root that has only the persistent base-url flag and the login command, so
    // "--base-url" parses as it does in the real program.
    auto root = std::make_unique<cli::Command>("pelmora", "");
    std::string baseURL;
    root->PersistentFlags().StringVar(&baseURL, "base-url", "", "", "");
    root->SetIn(in);
    root->SetOut(out);
    root->AddCommand(commands::newLoginCommand(out, opener));
    // Extra flags come after the default --base-url. The base-URL test depends on its later value
    // being the one used.
    std::vector<std::string> args{"login", "--base-url", service_.BaseURL()};
    args.insert(args.end(), flags.begin(), flags.end());
    Outcome outcome;
    outcome.err = root->Execute(ctx::Context(), args);
    outcome.out = out.str();
    return outcome;
  }
};

TEST_F(LoginTest, FullLoginThroughTheRealBinaryThenWhoamiProjectListAndLogout) {
  service_.Login().SignInAs(userEmail, "Dev User");
  AddProject("demo", "the first one");
  // --no-browser makes login print the URL instead of starting an opener.
  Process login({.args = {PELMORA_BINARY, "login", "--no-browser", "--base-url", service_.BaseURL()},
                 .env = BinaryEnvironment()});
  std::string printed = login.WaitForOutput("\n");

  std::smatch match;
  std::regex expected("\\[pelmora\\] Open this URL in a browser: (" + std::regex_replace(service_.BaseURL(), std::regex("\\."), "\\.") +
                      "/auth/cli/login\\?code_challenge=[A-Za-z0-9_-]{43}"
                      "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A[0-9]+%2Fcallback&state=[A-Za-z0-9_-]{43})\n");
  ASSERT_TRUE(std::regex_match(printed, match, expected)) << printed;
  // Completing the flow in the simulated browser lets the child exchange the code and exit.
  EXPECT_EQ(ActAsBrowser(match[1], unchanged), 200);
  EXPECT_EQ(login.Wait().exitCode, 0) << login.Errors();
  EXPECT_EQ(login.Output(), printed + "[pelmora] Logged in as dev@example.com\n");

  struct stat info {};
  ASSERT_EQ(stat(ConfigPath().c_str(), &info), 0);
  // The stored login holds a token, so the file must be readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto stored = readJSONFile(ConfigPath());
  EXPECT_EQ(stored["base_url"], service_.BaseURL());
  EXPECT_EQ(stored["email"], userEmail);
  EXPECT_TRUE(service_.API().TokenValid(stored["user_token"].get<std::string>()));
  // The expiry is stored as a UTC timestamp of the form 2000-01-01T00:00:00Z.
  EXPECT_TRUE(std::regex_match(stored["expires_at"].get<std::string>(),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z")));

  // Without --base-url the later commands reach the service the login used.
  auto whoami = RunPelmora({"whoami"}, BinaryEnvironment());
  EXPECT_EQ(whoami.exitCode, 0) << whoami.err;
  EXPECT_EQ(whoami.out, "dev@example.com\n");
  auto list = RunPelmora({"project", "list"}, BinaryEnvironment());
  EXPECT_EQ(list.exitCode, 0) << list.err;
  // Columns are padded to the widest value. The ID is the first one the fake hands out.
  EXPECT_EQ(list.out, "NAME  ID          DESCRIPTION\ndemo  prj_000001  the first one\n");
  auto logout = RunPelmora({"logout"}, BinaryEnvironment());
  EXPECT_EQ(logout.exitCode, 0) << logout.err;
  EXPECT_EQ(logout.out, "[pelmora] Logged out\n");
  // Logout revokes the token on the service, blanks it locally and keeps base_url for later
  // commands.
  EXPECT_FALSE(service_.API().TokenValid(stored["user_token"].get<std::string>())) << "revoked on the service";
  auto cleared = readJSONFile(ConfigPath());
  EXPECT_EQ(cleared.value("user_token", ""), "");
  EXPECT_EQ(cleared["base_url"], service_.BaseURL());
}

TEST_F(LoginTest, InterruptWhileWaitingEndsTheRunAsCancelledAndASecondOneDoesNotKillIt) {
  Process login({.args = {PELMORA_BINARY, "login", "--no-browser", "--base-url", service_.BaseURL()},
                 .env = BinaryEnvironment()});
  login.WaitForOutput("Open this URL in a browser");
  login.SignalTaken(SIGINT);
  // Two interrupts in a row: the run must end through the error path with exit code 1 and "context
  // canceled", not be killed by the second signal.
  login.Signal(SIGINT);
  EXPECT_EQ(login.Wait().exitCode, 1) << "ended through the error path, not by the signal";
  EXPECT_EQ(login.Errors(), "[pelmora] context canceled\n");
  // A cancelled login writes no config at all.
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(LoginTest, TheBrowserOpenerIsReapedOnceItEnds) {
  // An opener that says who it is and returns at once, as xdg-open does once
  // it handed the URL over.
  auto bin = home_ / "bin";
  std::filesystem::create_directories(bin);
  // The script writes its own PID to the home directory and exits at once.
  testsupport::WriteFile(bin / "xdg-open", "#!/bin/sh\necho $$ > \"$HOME/opener.pid\"\n", std::filesystem::perms(0755));
  auto env = BinaryEnvironment();
  // Putting the script's directory first in PATH makes login run it as xdg-open.
  env["PATH"] = bin.string() + ":/usr/bin:/bin";
  Process login({.args = {PELMORA_BINARY, "login", "--base-url", service_.BaseURL()}, .env = env});
  login.WaitForOutput("Opening browser for login");
  auto pidFile = home_ / "opener.pid";
  // Waiting for the trailing newline ensures the PID is fully written before it is parsed.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return std::filesystem::exists(pidFile) && testsupport::ReadFile(pidFile).ends_with("\n");
  }));
  std::string opener = "/proc/" + std::to_string(std::stol(testsupport::ReadFile(pidFile)));
  // /proc/<pid> stays present while an ended child is still unreaped, so its removal shows that
  // login waited on the opener.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists(opener); }, std::chrono::seconds(10)))
      << "the ended opener stays a zombie of the waiting login";
  // The login is still waiting for a callback, so it is interrupted to end the test.
  login.Signal(SIGINT);
  login.Wait();
}

TEST_F(LoginTest, ABadCallbackStoresNothing) {
  struct BadCallback {
    const char* name;
    std::function<std::string(std::string)> tamper;
  };
  const BadCallback cases[] = {
      {"no code", [](std::string url) { return std::regex_replace(url, std::regex("code=[^&]*&?"), ""); }},
      {"empty code", [](std::string url) { return std::regex_replace(url, std::regex("code=[^&]*"), "code="); }},
  };
  for (const auto& bad : cases) {
    std::future<int> browser;
    auto outcome = runLogin([&](const std::string& url) {
      // The opener returns at once while the browser runs alongside the blocked login. The future
      // is assigned here and read once runLogin returns.
      browser = std::async(std::launch::async, ActAsBrowser, url, bad.tamper);
      return sdkerrors::Error();
    });
    // The browser still gets 200 even for a bad callback, yet login fails and never calls the
    // token endpoint.
    EXPECT_EQ(browser.get(), 200) << bad.name << ": the browser still sees the completion page";
    EXPECT_EQ(outcome.err.Message(), "invalid login callback") << bad.name;
    EXPECT_FALSE(std::filesystem::exists(ConfigPath())) << bad.name;
    EXPECT_TRUE(Requests("POST", "/api/cli/token").empty()) << bad.name;
  }
}

TEST_F(LoginTest, ACallbackWithAnotherStateIsRefusedAndTheLoginGoesOn) {
  auto forged = [](std::string url) { return std::regex_replace(url, std::regex("state=[^&]*"), "state=forged"); };
  std::future<std::pair<int, int>> browser;
  auto outcome = runLogin([&](const std::string& url) {
    // Both visits run in order on one thread. The forged state gets 400 and login keeps waiting,
    // then the genuine callback completes it.
    browser = std::async(std::launch::async, [url, forged] {
      return std::pair{ActAsBrowser(url, forged), ActAsBrowser(url, unchanged)};
    });
    return sdkerrors::Error();
  });
  auto [forgedStatus, genuineStatus] = browser.get();
  EXPECT_EQ(forgedStatus, 400);
  EXPECT_EQ(genuineStatus, 200);
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  // Only the genuine code leads to a token exchange.
  EXPECT_EQ(Requests("POST", "/api/cli/token").size(), 1u) << "only the genuine code is exchanged";
  EXPECT_EQ(readJSONFile(ConfigPath())["email"], userEmail);
}

TEST_F(LoginTest, ABrowserThatCannotBeStartedLeavesTheURLToTheUser) {
  std::future<int> browser;
  auto outcome = runLogin([&](const std::string& url) {
    browser = std::async(std::launch::async, ActAsBrowser, url, unchanged);
    // The opener fails, yet login goes on. The backreference \1 demands that the same URL is
    // printed again for the user.
    return sdkerrors::New("start xdg-open: no such file or directory");
  });
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(browser.get(), 200);
  std::regex expected(
      "\\[pelmora\\] Opening browser for login: (\\S+)\n"
      "\\[pelmora\\] Open this URL in a browser: \\1\n"
      "\\[pelmora\\] Logged in as dev@example.com\n");
  EXPECT_TRUE(std::regex_match(outcome.out, expected)) << outcome.out;
}

TEST_F(LoginTest, ARefusedExchangeIsReportedAndStoresNothing) {
  // The token exchange is scripted to fail. The error then quotes the status and the raw body.
  service_.Script({.method = "POST",
                   .path = "/api/cli/token",
                   .status = 400,
                   .body = R"({"error":{"code":"INVALID_GRANT"}})",
                   .contentType = "application/json"});
  std::future<int> browser;
  auto outcome = runLogin([&](const std::string& url) {
    browser = std::async(std::launch::async, ActAsBrowser, url, unchanged);
    return sdkerrors::Error();
  });
  // Waits for the browser thread to finish; its status is not checked here.
  browser.get();
  EXPECT_EQ(outcome.err.Message(), R"(Pelmora API error 400: {"error":{"code":"INVALID_GRANT"}})");
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(LoginTest, TheLoginURLKeepsTheBaseURLsPathAndQuery) {
  struct URLCase {
    std::string baseURL;
    std::string start;
    std::string end;
  };
  // Each case passes if the shown URL starts with start and contains end somewhere after it. A
  // trailing slash and a doubled one are both collapsed before "/auth/cli/login". In the last case
  // the query is re-serialized with keys sorted, so zone comes after state and its %20 becomes
  // "+".
  const URLCase cases[] = {
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/auth/cli/login?code_challenge=", "%2Fcallback&state="},
      {"http://127.0.0.1:9/pelmora//", "http://127.0.0.1:9/pelmora/auth/cli/login?code_challenge=", ""},
      // The page's path lands in the query, as with any URL parser.
      {"http://127.0.0.1:9/p?zone=a%20b", "http://127.0.0.1:9/p?code_challenge=", "&zone=a+b%2Fauth%2Fcli%2Flogin"},
  };
  for (const auto& url : cases) {
    std::string shown;
    std::future<void> browser;
    auto outcome = runLogin(
        [&](const std::string& loginURL) {
          shown = loginURL;
          // Ends the wait at once: a callback without a code.
          std::smatch port, state;
          // Port and state are taken from the URL, and the callback is hit directly with the right
          // state but no code. This ends the wait at once without going through the sign-in page.
          std::regex_search(loginURL, port, std::regex("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)"));
          std::regex_search(loginURL, state, std::regex("state=([A-Za-z0-9_-]+)"));
          browser = std::async(std::launch::async, [port = port[1].str(), state = state[1].str()] {
            httplib::Client("http://127.0.0.1:" + port).Get("/callback?state=" + state);
          });
          return sdkerrors::Error();
        },
        {"--base-url", url.baseURL});
    browser.get();
    EXPECT_EQ(outcome.err.Message(), "invalid login callback");
    // rfind with position 0 is a prefix test.
    EXPECT_EQ(shown.rfind(url.start, 0), 0u) << shown;
    EXPECT_NE(shown.find(url.end, url.start.size()), std::string::npos) << shown;
  }
  // A control byte in the base URL is refused while the login URL is built. The message shows the
  // byte escaped as \x01.
  EXPECT_EQ(runLogin([](const std::string&) { return sdkerrors::Error(); }, {"--base-url", "http://h\x01"}).err.Message(),
            "invalid URL \"http://h\\x01/auth/cli/login\": control character");
}

TEST_F(LoginTest, AccountCommandsTakeNoArguments) {
  for (const char* command : {"login", "logout", "whoami"}) {
    // Extra positional arguments are a usage error, and no API request is made for them.
    EXPECT_EQ(Run({command, "now", "please"}).UsageMessage(), "unexpected arguments: now, please") << command;
  }
  EXPECT_EQ(APIRequestCount(), 0u);
}

class WhoamiLogoutTest : public CommandTest {};

TEST_F(WhoamiLogoutTest, WhoamiPrintsTheEmailOfAValidLogin) {
  LogIn();
  auto outcome = Run({"whoami"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(outcome.out, "dev@example.com\n");
  auto me = Requests("GET", "/api/cli/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].Header("Authorization"), std::string("Bearer ") + userToken);
}

TEST_F(WhoamiLogoutTest, WithoutAValidLoginNothingIsSent) {
  struct LoginState {
    const char* name;
    std::optional<std::string> expiresAt;  // nothing: no login stored
  };
  // No stored login, an expiry in the past and an unparsable expiry are all treated as not logged
  // in, locally and before any request.
  for (const auto& state : {LoginState{"none", std::nullopt}, LoginState{"expired", "2000-01-01T00:00:00Z"},
                            LoginState{"unreadable expiry", "next tuesday"}}) {
    // Removing the config directory makes each state start from nothing.
    std::filesystem::remove_all(home_ / ".pelmora");
    if (state.expiresAt) LogIn(*state.expiresAt);
    for (const auto& args : std::vector<std::vector<std::string>>{{"whoami"}, {"project", "list"}}) {
      auto outcome = Run(args);
      EXPECT_EQ(outcome.err.Message(), "not logged in: run pelmora login") << state.name << " " << args[0];
    }
  }
  EXPECT_EQ(APIRequestCount(), 0u);
}

TEST_F(WhoamiLogoutTest, LogoutRevokesTheTokenAndKeepsTheBaseURL) {
  LogIn();
  auto outcome = Run({"logout"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(outcome.out, "[pelmora] Logged out\n");
  auto sent = Requests("POST", "/api/cli/logout");
  ASSERT_EQ(sent.size(), 1u);
  // Logout sends an empty JSON object, and afterwards only base_url is left in the file.
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_FALSE(service_.API().TokenValid(userToken));
  auto stored = readJSONFile(ConfigPath());
  EXPECT_EQ(stored["base_url"], service_.BaseURL());
  EXPECT_EQ(stored.value("user_token", ""), "");
  EXPECT_EQ(stored.value("email", ""), "");
  EXPECT_EQ(stored.value("expires_at", ""), "");
}

TEST_F(WhoamiLogoutTest, LogoutClearsTheLoginWhateverTheServiceSays) {
  LogIn("2000-01-01T00:00:00Z");
  // The fake drops the logout connection, but logout still succeeds and clears the login locally.
  service_.Script({.path = "/api/cli/logout", .action = fakeservice::FaultAction::Drop});
  auto outcome = Run({"logout"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(outcome.out, "[pelmora] Logged out\n");
  EXPECT_EQ(Requests("POST", "/api/cli/logout").size(), 1u) << "an expired token is still revoked";
  EXPECT_EQ(readJSONFile(ConfigPath()).value("user_token", ""), "");

  // With no token stored, a second logout prints the same message and sends no request.
  auto again = Run({"logout"});
  ASSERT_FALSE(again.err) << again.err.Message();
  EXPECT_EQ(again.out, "[pelmora] Logged out\n");
  EXPECT_EQ(Requests("POST", "/api/cli/logout").size(), 1u) << "no token, nothing sent";
}

TEST_F(WhoamiLogoutTest, ALogoutThatCannotWriteLeavesTheOldFileAsItWas) {
  LogIn();
  std::string before = ReadConfigFile();
  // No byte may be written; the signal the limit raises is ignored, so the write fails instead.
  Process logout({.args = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" logout", PELMORA_BINARY},
                  .env = BinaryEnvironment()});
  auto ended = logout.Wait();
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_NE(ended.err.find(ConfigPath()), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("file too large"), std::string::npos) << ended.err;
  EXPECT_EQ(ReadConfigFile(), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_ / ".pelmora"), {}), 1) << "no temporary file left";
}

}  // namespace
}  // namespace pelmora::commandstest
