/*
 * Serves the browser login and the code-for-token exchange. The GET page checks the loopback
 * redirect, the state and the PKCE challenge, stores a one-time grant for the currently chosen
 * account under a random code, and redirects back with that code and the state. The POST exchange
 * removes the grant, compares the S256 of the verifier with the stored challenge, registers a new
 * token with the API state and returns it with a thirty-day expiry. mu_ guards the chosen account
 * and the grants, which both handlers share.
 */
#include "fakeservice/login_page.h"

#include <array>
#include <chrono>
#include <ctime>
#include <regex>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "platform/crypto.h"
#include "platform/system.h"

namespace pelmora::fakeservice {

namespace {

// Unpadded base64url. Bits enter 8 at a time and leave 6 at a time; 2 or 4 leftover bits are
// shifted up to fill one last character. A 32-byte SHA-256 digest gives 42 full characters plus
// one from the last 4 bits, 43 in all, and the 24 random bytes of a code give exactly 32.
std::string base64URL(const unsigned char* data, size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  unsigned buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      encoded += alphabet[(buffer >> bits) & 63];
    }
  }
  if (bits > 0) encoded += alphabet[(buffer << (6 - bits)) & 63];
  return encoded;
}

// The PKCE S256 transform: the SHA-256 of the verifier text, base64url without padding, in the
// form the stored challenge is compared in.
std::string s256(const std::string& verifier) {
  auto digest = platform::Sha256Of(verifier);
  return base64URL(digest.data(), digest.size());
}

std::string newCode() {
  std::array<std::uint8_t, 24> bytes{};
  // A failing random source throws instead of returning a code.
  if (auto err = platform::RandomBytes(bytes)) throw std::runtime_error(err.Message());
  return base64URL(bytes.data(), bytes.size());
}

// Login tokens last thirty days.
std::string expiryFromNow() {
  // Thirty days of hours from now, written as UTC in ISO 8601 with a Z suffix; tm_year counts from
  // 1900 and tm_mon from 0, hence the offsets.
  auto expiry = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::hours(24 * 30));
  std::tm utc = platform::UTCCalendar(expiry);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Only a client's own loopback listener may receive a code.
bool isLoopbackRedirect(const std::string& uri) {
  // regex_match needs the whole text to fit: plain http only, a port of one to five digits and a
  // path, with no query or fragment, so the code and state appended after '?' form the only query.
  static const std::regex loopback(R"(http://(127\.0\.0\.1|localhost|\[::1\]):\d{1,5}/[^?#]*)");
  return std::regex_match(uri, loopback);
}

void replyError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump(), "application/json");
}

}  // namespace

void LoginPage::SignInAs(std::string email, std::string name) {
  std::lock_guard lock(mu_);
  email_ = std::move(email);
  name_ = std::move(name);
}

void LoginPage::Mount(httplib::Server& server) {
  server.Get("/auth/cli/login", [this](const httplib::Request& req, httplib::Response& res) {
    auto redirect = req.get_param_value("redirect_uri");
    auto state = req.get_param_value("state");
    auto challenge = req.get_param_value("code_challenge");
    if (!isLoopbackRedirect(redirect) || state.empty() || challenge.empty()) {
      res.status = 400;
      res.set_content("Bad login request: redirect_uri must be a loopback address, state and code_challenge are required.",
                      "text/plain; charset=utf-8");
      return;
    }
    auto code = newCode();
    {
      std::lock_guard lock(mu_);
      // The grant captures the account chosen at this moment, so a later SignInAs does not change
      // who this code signs in.
      grants_[code] = Grant{challenge, email_, name_};
    }
    res.set_redirect(fmt::format("{}?code={}&state={}", redirect, httplib::detail::encode_query_param(code),
                                 httplib::detail::encode_query_param(state)));
  });

  server.Post("/api/cli/token", [this](const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions turns malformed JSON into a discarded value, which fails
    // is_object; value() yields null for a missing member, which fails is_string.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("code", nlohmann::json()).is_string() ||
        !body.value("code_verifier", nlohmann::json()).is_string()) {
      return replyError(res, 400, "INVALID_REQUEST", "code and code_verifier are required");
    }
    Grant granted;
    {
      std::lock_guard lock(mu_);
      auto it = grants_.find(body["code"].get<std::string>());
      if (it == grants_.end()) return replyError(res, 400, "INVALID_GRANT", "unknown or used login code");
      granted = it->second;
      // Removed before the verifier is checked, so a wrong verifier also uses up the code.
      grants_.erase(it);
    }
    if (s256(body["code_verifier"].get<std::string>()) != granted.challenge) {
      return replyError(res, 400, "INVALID_GRANT", "code_verifier does not match the code challenge");
    }
    // Each exchange mints a fresh token and registers it with the API state for the granted
    // account.
    std::string token = "user_" + newCode();
    service_.API().AddUser(granted.email, granted.name, token);
    res.set_content(nlohmann::json{{"token", token},
                                   {"expires_at", expiryFromNow()},
                                   {"user", {{"email", granted.email}, {"name", granted.name}}}}
                        .dump(),
                    "application/json");
  });
}

}  // namespace pelmora::fakeservice
