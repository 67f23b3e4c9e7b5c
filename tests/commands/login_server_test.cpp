/*
 * Checks the PKCE helpers and the loopback login callback server in-process. Each test starts a
 * server with a state through `startServer`, sends requests to it from an httplib client at
 * `origin()`, then calls Wait. Wait hands back the code and state of the accepted callback, or
 * fails on time-out or cancellation. Wrong paths, mismatching states, broken or oversized heads
 * and later callbacks get their own answers first, and the tests check that none of them ends the
 * wait. Destroying the server closes its listener; Start fails when an injected thread starter
 * throws.
 */
#include <future>
#include <regex>
#include <set>
#include <system_error>

#include <httplib.h>

#include <gtest/gtest.h>

#include "commands/login_server_fixture.h"

namespace pelmora::commands {
namespace {

using namespace std::chrono_literals;

TEST(PKCETest, ChallengeIsUnpaddedURLSafeBase64OfSHA256) {
  // Reference value from an independent SHA-256 and Base64 implementation.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mJ92IrmpJ7XxJQ2ErUY3i6p3T5bMtU"),
            "KjAOILk3vElaizYQbHltN2MopCCb8hLsBpTsJEMRRfQ");
  // A SHA-256 digest is always 32 bytes, and 32 bytes in unpadded Base64 take ceil(32*4/3) = 43
  // characters, so even the empty verifier yields 43.
  EXPECT_EQ(pkceChallenge("").size(), 43u);
}

TEST(PKCETest, RandomValuesAreFreshURLSafeAndUnpadded) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    // 32 random bytes give 43 characters, by the same arithmetic as the challenge.
    auto value = randomBase64URL(32);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->size(), 43u);
    EXPECT_TRUE(std::regex_match(*value, std::regex("[A-Za-z0-9_-]+"))) << *value;
    seen.insert(*value);
  }
  // Four entries in the set mean no two calls returned the same value.
  EXPECT_EQ(seen.size(), 4u);
  struct LengthCase {
    std::size_t bytes;
    std::size_t characters;
  };
  // Unpadded Base64 turns n bytes into ceil(4n/3) characters: 1 byte gives 2, 2 give 3 and 3 give
  // 4.
  for (auto [bytes, characters] : {LengthCase{1, 2}, LengthCase{2, 3}, LengthCase{3, 4}}) {
    EXPECT_EQ(randomBase64URL(bytes)->size(), characters) << bytes << " bytes";
  }
}

TEST(LoginCallbackServerTest, CallbackHandsOverCodeAndStateAndShowsTheCompletionPage) {
  auto server = startServer("s/1");
  httplib::Client browser(origin(*server));
  // The state arrives percent-encoded, and %2F must decode to "/" to match "s/1". The repeated
  // code shows that the first value is the one taken.
  auto reply = browser.Get("/callback?code=abc&state=s%2F1&code=second");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "Pelmora login complete. You can close this window.");

  auto result = server->Wait(ctx::Context(), 5s);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->code, "abc");
  EXPECT_EQ(result->state, "s/1");
}

TEST(LoginCallbackServerTest, OtherPathsGet404AndDoNotEndTheWait) {
  auto server = startServer();
  httplib::Client browser(origin(*server));
  // "/callback/extra" and "/Callback" show that the path must match exactly, case included.
  for (const char* path : {"/", "/favicon.ico", "/callback/extra", "/Callback?code=x&state=y"}) {
    auto reply = browser.Get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 404) << path;
    EXPECT_EQ(reply->body, "404 page not found") << path;
  }
  // An empty POST is accepted like a GET, and as the first valid callback its code is the one Wait
  // returns.
  auto posted = browser.Post("/callback?code=late&state=s", "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200) << "every method reaches the handler";

  auto result = server->Wait(ctx::Context(), 5s);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->code, "late");
}

TEST(LoginCallbackServerTest, AMissingCodeArrivesEmpty) {
  auto server = startServer();
  httplib::Client browser(origin(*server));
  ASSERT_TRUE(browser.Get("/callback?state=s"));
  auto result = server->Wait(ctx::Context(), 5s);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->code, "");
  EXPECT_EQ(result->state, "s");
}

TEST(LoginCallbackServerTest, ACallbackWithAnotherStateGets400AndTheWaitGoesOn) {
  const std::string state = "Zq3-real_state";
  auto server = startServer(state);
  httplib::Client caller(origin(*server));
  // Each forged state differs from the real one in a single way (absent, empty, shorter, longer,
  // last or first byte), so only a whole-string match passes.
  const std::pair<const char*, std::string> forged[] = {
      {"no state", "/callback?code=x"},
      {"empty state", "/callback?code=x&state="},
      {"a prefix", "/callback?code=x&state=Zq3-real_stat"},
      {"one byte more", "/callback?code=x&state=Zq3-real_statee"},
      {"last byte differs", "/callback?code=x&state=Zq3-real_statf"},
      {"first byte differs", "/callback?code=x&state=zq3-real_state"},
  };
  for (const auto& [name, path] : forged) {
    auto reply = caller.Get(path);
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(reply->status, 400) << name;
    EXPECT_EQ(reply->body, "invalid login callback") << name;
  }
  ASSERT_TRUE(caller.Get("/callback?code=genuine&state=" + state));
  auto result = server->Wait(ctx::Context(), 5s);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->code, "genuine");
}

TEST(LoginCallbackServerTest, NoCallbackTimesOut) {
  auto server = startServer();
  // No request is sent, so the 20 ms run out.
  auto result = server->Wait(ctx::Context(), 20ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "login timed out");
}

TEST(LoginCallbackServerTest, CancellationEndsTheWaitWithThePlainCancellationError) {
  auto server = startServer();
  auto [context, cancel] = ctx::WithCancel(ctx::Context());
  auto waiting = std::async(std::launch::async, [&] { return server->Wait(context, 1h); });
  // The cancel may land before or after Wait starts; either way the message is the plain one,
  // without the cause passed here.
  cancel(sdkerrors::New("interrupt cause"));
  auto result = waiting.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "context canceled");
}

TEST(LoginCallbackServerTest, LaterCallbacksNeitherReplaceTheFirstNorHoldUpShutdown) {
  auto server = startServer();
  std::string address = origin(*server);
  httplib::Client browser(address);
  // All three get a 200, but only the first code is handed to Wait.
  for (const char* code : {"first", "second", "third"}) {
    auto reply = browser.Get(std::string("/callback?state=s&code=") + code);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  auto result = server->Wait(ctx::Context(), 5s);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->code, "first");

  // A kept-alive browser connection stays open while the server shuts down.
  ASSERT_TRUE(browser.Get("/callback?state=s&code=fourth"));
  // Destroying the server must return even though the browser's kept-alive connection is still
  // open.
  server.reset();
  httplib::Client after(address);
  EXPECT_FALSE(after.Get("/callback")) << "the listener is closed";
}

TEST(LoginCallbackServerTest, ARequestHeadIsTakenUpTo16KiBAndRefusedBeyond) {
  auto server = startServer();
  httplib::Client browser(origin(*server));
  // The filler is split over three header lines: the library takes lines of at most 8 KiB.
  const std::pair<std::size_t, bool> cases[] = {{15000, true}, {17000, false}};
  for (auto [filler, answered] : cases) {
    httplib::Headers headers{{"X-Filler-A", std::string(filler / 3, 'a')},
                             {"X-Filler-B", std::string(filler / 3, 'b')},
                             {"X-Filler-C", std::string(filler / 3, 'c')}};
    auto reply = browser.Get("/elsewhere", headers);
    EXPECT_EQ(reply && reply->status == 404, answered) << filler << " bytes of headers";
  }
  // The refused head did not end the wait: a later callback is still accepted.
  ASSERT_TRUE(browser.Get("/callback?code=after&state=s"));
  auto result = server->Wait(ctx::Context(), 5s);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->code, "after");
}

TEST(LoginCallbackServerTest, AThreadThatCannotStartFailsTheStartAndSaysWhat) {
  const std::error_code refusal = std::make_error_code(std::errc::resource_unavailable_try_again);
  // With `refused` at 2 the second `startThread` call throws, so Start asks for at least two
  // threads, and a failure at either one fails Start with the same message.
  for (int refused : {1, 2}) {
    int started = 0;
    LoginServerSettings settings;
    settings.startThread = [&](std::function<void()> work) {
      if (++started == refused) throw std::system_error(refusal);
      return std::thread(std::move(work));
    };
    auto server = LoginCallbackServer::Start("s", settings);
    ASSERT_FALSE(server.ok()) << "thread " << refused;
    EXPECT_EQ(server.error().Message(), "cannot start a login server thread: " + refusal.message());
  }
}

}  // namespace
}  // namespace pelmora::commands
