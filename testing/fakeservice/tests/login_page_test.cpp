/*
 * Tests the fake login page and its code-for-token exchange. visitLoginPage asks for a code the
 * way a browser would, but reads the redirect's query instead of following it. exchange posts that
 * code with a verifier to /api/cli/token. The challenge is built by commands::pkceChallenge, the
 * same function the client's login uses, so verifier and challenge match only when computed the
 * client's way.
 */
#include "fakeservice/login_page.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "commands/login_server.h"
#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"

namespace pelmora::fakeservice {
namespace {

// A loopback redirect target; nothing needs to listen on that port, because the test never follows
// the redirect.
constexpr const char* redirectURI = "http://127.0.0.1:4567/callback";

struct IssuedCode {
  std::string code;
  std::string state;
};

// Follows the login page the way a browser would, without the redirect.
IssuedCode visitLoginPage(FakeService& service, const std::string& challenge) {
  httplib::Client browser(service.BaseURL());
  // The state contains a slash so the test can show it comes back decoded and unchanged.
  httplib::Params query{{"redirect_uri", redirectURI}, {"state", "st/ate"}, {"code_challenge", challenge}};
  auto reply = browser.Get("/auth/cli/login", query, httplib::Headers{});
  EXPECT_TRUE(reply);
  if (!reply) return {};
  EXPECT_EQ(reply->status, 302);
  auto location = reply->get_header_value("Location");
  // rfind at position 0 checks that Location starts with the redirect URI followed by '?'.
  EXPECT_EQ(location.rfind(std::string(redirectURI) + "?", 0), 0u) << location;
  httplib::Request parsed;
  // Decodes the redirect's query with httplib's own parser into a throwaway Request so that the
  // params can be read.
  httplib::detail::parse_query_text(location.substr(location.find('?') + 1), parsed.params);
  return {parsed.get_param_value("code"), parsed.get_param_value("state")};
}

httplib::Result exchange(FakeService& service, const std::string& code, const std::string& verifier) {
  httplib::Client client(service.BaseURL());
  return client.Post("/api/cli/token", nlohmann::json{{"code", code}, {"code_verifier", verifier}}.dump(),
                     "application/json");
}

TEST(FakeLoginPageTest, RedirectsWithCodeAndStateAndExchangesTheMatchingVerifierOnce) {
  FakeService service;
  // SignInAs picks the identity the issued token belongs to; the exchange's user fields are
  // checked against it.
  service.Login().SignInAs("ada@example.com", "Ada");
  std::string verifier = "verifier-with-enough-entropy-for-a-test-0001";
  auto issued = visitLoginPage(service, commands::pkceChallenge(verifier));
  EXPECT_EQ(issued.state, "st/ate");
  ASSERT_FALSE(issued.code.empty());

  auto reply = exchange(service, issued.code, verifier);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  auto body = nlohmann::json::parse(reply->body);
  EXPECT_FALSE(body["token"].get<std::string>().empty());
  EXPECT_FALSE(body["expires_at"].get<std::string>().empty());
  EXPECT_EQ(body["user"]["email"], "ada@example.com");
  EXPECT_EQ(body["user"]["name"], "Ada");
  EXPECT_TRUE(service.API().TokenValid(body["token"].get<std::string>())) << "the API accepts the new token";

  // Repeating the same code and verifier gets 400.
  auto again = exchange(service, issued.code, verifier);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400) << "a code is good for one exchange";
}

TEST(FakeLoginPageTest, WrongVerifierIsRefusedAndBurnsTheCode) {
  FakeService service;
  std::string verifier = "verifier-with-enough-entropy-for-a-test-0002";
  auto issued = visitLoginPage(service, commands::pkceChallenge(verifier));
  // A wrong verifier gets INVALID_GRANT, and the correct verifier sent afterwards also gets 400,
  // so a failed attempt uses up the code.
  auto wrong = exchange(service, issued.code, verifier + "x");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(nlohmann::json::parse(wrong->body)["error"]["code"], "INVALID_GRANT");
  auto right = exchange(service, issued.code, verifier);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 400);
}

TEST(FakeLoginPageTest, RefusesRequestsThatCouldLeakTheCode) {
  FakeService service;
  httplib::Client browser(service.BaseURL());
  struct BadRequest {
    std::string redirect;
    std::string state;
    std::string challenge;
  };
  for (const auto& bad : {BadRequest{"https://evil.example/callback", "s", "c"},
                          BadRequest{"http://127.0.0.1.evil.example:80/callback", "s", "c"},
                          BadRequest{redirectURI, "", "c"}, BadRequest{redirectURI, "s", ""}}) {
    httplib::Params query{{"redirect_uri", bad.redirect}, {"state", bad.state}, {"code_challenge", bad.challenge}};
    auto reply = browser.Get("/auth/cli/login", query, httplib::Headers{});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400) << bad.redirect << " state=" << bad.state << " challenge=" << bad.challenge;
  }
}

}  // namespace
}  // namespace pelmora::fakeservice
