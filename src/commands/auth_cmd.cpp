/*
 * Implements the login, logout and whoami commands on top of the stored configuration file and the
 * API client. Login runs a PKCE exchange: it makes a random verifier and state, starts a loopback
 * callback server with that state, sends the browser to the service's login page, waits for the
 * callback's code and trades it, with the verifier, for a user token. It then writes the token,
 * e-mail address and expiry to the configuration file. Logout asks the service to end the stored
 * token but clears it locally whatever the answer. Whoami asks the service who the stored login
 * is.
 */
#include "commands/auth_cmd.h"

#include <chrono>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "cli/output.h"
#include "cli/usage.h"
#include "client/escape.h"
#include "commands/login_server.h"
#include "commands/session.h"
#include "platform/process.h"
#include "text/quote.h"
#include "text/url.h"

namespace pelmora::commands {

using cli::Command;
using cli::noPositionalArgs;
using cli::inheritedBaseURL;

namespace {

using sdkerrors::Error;

// How long login waits for the browser to come back.
constexpr auto loginCallbackLimit = std::chrono::seconds(300);

// Resolves the configuration with any base URL set by a parent command's flag; each command here
// starts from it.
sdkerrors::Result<config::Config> loadConfig(Command& command) {
  return config::LoadWithBaseURL("", inheritedBaseURL(command));
}

// Value of one hex digit in either case, or -1, so that a caller can keep a '%' that is not
// followed by two hex digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style query text: '+' becomes a space and "%XX" becomes its byte, while a '%'
// without two hex digits after it is kept as it is. Example: "a%2Fb+c" becomes "a/b c", and "50%"
// stays "50%" because the check needs two characters after the '%'.
std::string queryUnescape(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The login page's URL with the attempt's members added to whatever query
// the base URL carries; members are encoded sorted by key.
sdkerrors::Result<std::string> loginPageURL(std::string baseURL, const std::string& redirectURI,
                                            const std::string& state, const std::string& challenge) {
  // Control bytes are refused before any URL is built, so none reaches the opener or the printed
  // line.
  for (unsigned char c : baseURL) {
    if (c < 0x20 || c == 0x7f) {
      return sdkerrors::Errorf("invalid URL {}: control character", text::QuotedURL(baseURL + "/auth/cli/login"));
    }
  }
  // A base URL given with a trailing slash still names the service's root.
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  std::string url = baseURL + "/auth/cli/login";
  std::string fragment;
  // The fragment is set aside here and appended again at the end, so that it stays after the
  // rebuilt query.
  if (auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  // A multimap keeps the keys sorted, and several members under one key stay in the order in which
  // they were read.
  std::multimap<std::string, std::string> query;
  if (auto question = url.find('?'); question != std::string::npos) {
    std::string_view existing(url.data() + question + 1, url.size() - question - 1);
    while (!existing.empty()) {
      auto amp = existing.find('&');
      std::string_view pair = existing.substr(0, amp);
      existing = amp == std::string_view::npos ? std::string_view() : existing.substr(amp + 1);
      // Empty pieces, as in "a=1&&b=2", are skipped; a member without '=' gets an empty value.
      if (pair.empty()) continue;
      auto eq = pair.find('=');
      query.emplace(queryUnescape(pair.substr(0, eq)),
                    eq == std::string_view::npos ? "" : queryUnescape(pair.substr(eq + 1)));
    }
    url.erase(question);
  }
  // The attempt's three members replace any members the URL already had under the same keys, so
  // the page gets exactly one of each.
  for (const auto& [key, value] :
       {std::pair{"redirect_uri", redirectURI}, std::pair{"state", state}, std::pair{"code_challenge", challenge}}) {
    query.erase(key);
    query.emplace(key, value);
  }
  // Keys and values are escaped again after the decoding above, so the whole query comes out in
  // one encoding.
  std::string encoded;
  for (const auto& [key, value] : query) {
    if (!encoded.empty()) encoded += '&';
    encoded += client::QueryEscape(key) + "=" + client::QueryEscape(value);
  }
  // Example: a query that held "z=1" ends as "?code_challenge=C&redirect_uri=R&state=S&z=1",
  // followed by the fragment if there was one.
  return url + "?" + encoded + fragment;
}

struct LoginAttempt {
  std::string verifier;
  std::string state;
  std::string challenge;
};

// The verifier stays on this machine until the token exchange; the login URL only carries its
// challenge. The state goes to both the callback server and the login URL.
sdkerrors::Result<LoginAttempt> newLoginAttempt() {
  auto verifier = randomBase64URL(32);
  if (!verifier) return verifier.error();
  auto state = randomBase64URL(32);
  if (!state) return state.error();
  return LoginAttempt{*verifier, *state, pkceChallenge(*verifier)};
}

// User info is stripped from the printed URL only; the opener gets the full URL. When the opener
// returns an error, the URL is printed a second time for the user to open by hand.
void showLoginURL(std::ostream& out, bool noBrowser, const BrowserOpener& opener, const std::string& url) {
  const std::string shown = text::WithoutUserInfo(url);
  if (noBrowser) {
    out << "[pelmora] Open this URL in a browser: " << shown << "\n" << std::flush;
    return;
  }
  out << "[pelmora] Opening browser for login: " << shown << "\n" << std::flush;
  if (opener(url)) out << "[pelmora] Open this URL in a browser: " << shown << "\n" << std::flush;
}

// Each step returns its error at once, so nothing after a failed step runs; the configuration file
// is written only after the service has exchanged the code.
Error runLogin(Command& command, std::ostream& out, bool noBrowser, const BrowserOpener& opener) {
  auto config = loadConfig(command);
  if (!config) return config.error();
  // Before the browser is sent anywhere: a login that cannot reach the
  // service must not get that far.
  auto api = newAPIClient(config->APIBaseURL, "");
  if (!api) return api.error();
  auto attempt = newLoginAttempt();
  if (!attempt) return attempt.error();
  auto server = LoginCallbackServer::Start(attempt->state);
  if (!server) return server.error();
  auto url = loginPageURL(config->BaseURL, (*server)->RedirectURI(), attempt->state, attempt->challenge);
  if (!url) return url.error();
  showLoginURL(out, noBrowser, opener, *url);

  auto callback = (*server)->Wait(command.Context(), loginCallbackLimit);
  if (!callback) return callback.error();
  // A callback that carries no code is refused here, before anything is sent to the service.
  if (callback->code.empty()) return sdkerrors::New("invalid login callback");
  auto exchanged = (*api)->ExchangeCliToken(command.Context(), callback->code, attempt->verifier);
  if (!exchanged) return exchanged.error();
  // The base URL is stored together with the token, e-mail address and expiry that were obtained
  // from it.
  config::FileConfig stored{.BaseURL = config->BaseURL,
                            .UserToken = exchanged->Token,
                            .Email = exchanged->Email,
                            .ExpiresAt = exchanged->ExpiresAt};
  if (Error err = config::WriteFileConfig(config->HomeDir, stored)) return err;
  // The e-mail address comes from the service, so it goes through PrintableLine before it is
  // shown.
  out << "[pelmora] Logged in as " << text::PrintableLine(exchanged->Email) << "\n" << std::flush;
  return {};
}

Error runLogout(Command& command, std::ostream& out) {
  auto config = loadConfig(command);
  if (!config) return config.error();
  // The local logout must not depend on the service: its answer is ignored.
  // Certificate settings that cannot be used are no answer of the service:
  // they fail the logout before anything changes.
  if (!config->UserToken.empty()) {
    auto api = newAPIClient(config->APIBaseURL, config->UserToken);
    if (!api) return api.error();
    (void)(*api)->Logout(command.Context());
  }
  // Also reached when no token was stored, so a logout without a login still clears and reports
  // success.
  if (Error err = config::ClearUserToken(config->HomeDir)) return err;
  out << "[pelmora] Logged out\n" << std::flush;
  return {};
}

Error runWhoami(Command& command, std::ostream& out) {
  auto user = cliUserClient(command);
  if (!user) return user.error();
  auto me = user->Client->Me(command.Context());
  if (!me) return me.error();
  // The address comes from the service's answer to Me, not from the stored file.
  out << text::PrintableLine(me->Email) << "\n" << std::flush;
  return {};
}

}  // namespace

// Gives platform::OpenBrowser the BrowserOpener shape, so that it can be handed to
// newLoginCommand.
sdkerrors::Error openBrowser(const std::string& url) { return platform::OpenBrowser(url); }

std::unique_ptr<Command> newLoginCommand(std::ostream& out, BrowserOpener opener) {
  auto command = std::make_unique<Command>("login", "Log in with Pelmora OAuth");
  // The flag's target lives on the heap and is shared with Run, so it stays valid after this
  // function returns.
  auto noBrowser = std::make_shared<bool>(false);
  command->Flags().BoolVar(noBrowser.get(), "no-browser", "", false, "Print the login URL without opening a browser");
  command->Args = noPositionalArgs;
  command->Run = [&out, noBrowser, opener = std::move(opener)](Command& self, const std::vector<std::string>&) {
    return runLogin(self, out, *noBrowser, opener);
  };
  return command;
}

// As in the other builders here, out is captured by reference and must outlive the command.
std::unique_ptr<Command> newLogoutCommand(std::ostream& out) {
  return std::make_unique<Command>("logout", "Log out of Pelmora", noPositionalArgs,
                                   [&out](Command& self, const std::vector<std::string>&) {
                                     return runLogout(self, out);
                                   });
}

std::unique_ptr<Command> newWhoamiCommand(std::ostream& out) {
  return std::make_unique<Command>("whoami", "Print current Pelmora login", noPositionalArgs,
                                   [&out](Command& self, const std::vector<std::string>&) {
                                     return runWhoami(self, out);
                                   });
}

}  // namespace pelmora::commands
