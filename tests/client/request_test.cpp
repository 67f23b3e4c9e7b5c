/*
 * Tests the client's common request path. It covers headers, base-URL handling, body encoding,
 * reply decoding, mapping of failed statuses to APIError, redirects, time-outs, cancellation,
 * inputs refused before sending, and connection reuse. Most tests drive the fake service and
 * inspect the requests it recorded. Scripted replies force a status, body or stall.
 * HeldReplyServer holds one reply open so that cancellation happens while the request is in
 * flight, and request is called directly where only the sent request or the returned error
 * matters.
 */
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/escape.h"
#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "sdkerrors/values.h"

namespace pelmora::client {
namespace {

using fakeservice::FakeService;
using fakeservice::FaultAction;
using sdkerrors::Error;

class RequestTest : public ::testing::Test {
 protected:
  // The fake knows alice's token, so requests authenticated with "tok-alice" are accepted.
  RequestTest() { service.API().AddUser("alice@example.com", "Alice", "tok-alice"); }

  FakeService service;
  ctx::Context background;
};

TEST_F(RequestTest, SendsContentTypeAndBearerTokenOnEveryRequest) {
  struct Case {
    std::string token;
    std::string authorization;
  };
  // With an empty token the header is still sent; the server strips the
  // blank after "Bearer" as trailing white space.
  for (const auto& c : {Case{"tok-alice", "Bearer tok-alice"}, Case{"", "Bearer"}}) {
    SCOPED_TRACE(c.token);
    service.ClearRequests();
    auto client = New(service.BaseURL(), c.token);
    // What is sent is checked here, whatever the fake answers.
    (void)client->request(background, "GET", "/api/cli/me", {}, {});
    (void)client->request(background, "DELETE", "/api/cli/projects/x", {}, {});
    auto sent = service.Requests();
    EXPECT_EQ(sent.size(), 2u);
    for (const auto& request : sent) {
      EXPECT_EQ(request.Header("Content-Type"), "application/json") << request.method;
      // Header names are compared in lower case here; a count of 1 means the Authorization header
      // is sent exactly once.
      EXPECT_EQ(request.headers.count("authorization"), 1u);
      EXPECT_EQ(request.Header("Authorization"), c.authorization) << request.method;
      EXPECT_TRUE(request.body.empty());
    }
  }
}

TEST_F(RequestTest, BaseURLKeepsItsPathPrefixWithoutTrailingSlashes) {
  // Trailing slashes are stripped, but the "/prefix" path is kept and put in front of every
  // target.
  auto client = New(service.BaseURL() + "/prefix///", "tok-alice");
  EXPECT_EQ(client->baseURL, service.BaseURL() + "/prefix");
  // The fake knows no "/prefix"; only the target it was asked for matters.
  (void)client->request(background, "GET", "/api/cli/me", {}, {});
  auto sent = service.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/prefix/api/cli/me");
}

TEST_F(RequestTest, NewTakesDefaultsOnlyForZeroValues) {
  // Given only a URL and a token, New strips the trailing slash, uses a 30 s API timeout and
  // creates its own transport.
  auto defaults = New("https://example.test/", "t");
  EXPECT_EQ(defaults->baseURL, "https://example.test");
  EXPECT_EQ(defaults->apiTimeout, std::chrono::seconds(30));
  ASSERT_TRUE(defaults->transport);

  auto tuned = New("https://example.test", "t", nullptr, std::chrono::seconds(2));
  EXPECT_EQ(tuned->apiTimeout, std::chrono::seconds(2));
}

TEST_F(RequestTest, EncodesTheBodyCompactlyWithHTMLCharactersEscaped) {
  auto client = New(service.BaseURL(), "tok-alice");
  text::OrderedJSON body = {{"z", "<a&b>"}, {"a", 1}};
  // Only the bodies sent are checked; the second logout is refused.
  (void)client->request(background, "POST", "/api/cli/logout", body, {});
  (void)client->request(background, "POST", "/api/cli/logout", nlohmann::json{{"z", 1}, {"a", 2}}, {});
  auto sent = service.Requests("POST", "/api/cli/logout");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"z":"\u003ca\u0026b\u003e","a":1})") << "records keep their member order";
  EXPECT_EQ(sent[1].body, R"({"a":2,"z":1})") << "maps are written in key order";
}

TEST_F(RequestTest, PathsAreSentExactlyAsBuilt) {
  auto client = New(service.BaseURL(), "tok-alice");
  // Only the paths sent matter here, not what the fake answers.
  (void)client->request(background, "DELETE", "/api/cli/projects/victim/versions/..?channel=package", {}, {});
  (void)client->request(background, "GET", "/api/cli/projects/" + PathEscape("..") + "/channels/" + PathEscape("."), {},
                        {});
  auto sent = service.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/cli/projects/victim/versions/..?channel=package");
  EXPECT_EQ(sent[1].target, "/api/cli/projects/%2E%2E/channels/%2E");
}

TEST_F(RequestTest, NoContentIsSuccessOnlyWhenNoRecordIsExpected) {
  auto client = New(service.BaseURL(), "tok-alice");
  // times = 2 makes the 204 with an empty body answer the next two requests under /api/cli/. The
  // DELETE expects no record and succeeds, while Me needs one and gets "decode API reply: empty
  // body".
  service.Script({.path = "/api/cli/.*", .status = 204, .body = "", .times = 2});
  EXPECT_FALSE(client->request(background, "DELETE", "/api/cli/projects/x/avatar", {}, {}));

  auto me = client->Me(background);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().Message(), "decode API reply: empty body");
}

TEST_F(RequestTest, UnusableSuccessRepliesBecomeDecodeErrors) {
  struct Case {
    std::string body;
    std::string contains;
  };
  auto client = New(service.BaseURL(), "tok-alice");
  // A 200 reply carrying HTML, a mistyped member, an array, or only white space each give a decode
  // error naming the cause. None of them is an APIError.
  for (const auto& c : {Case{"<html>oops</html>", "invalid JSON"}, Case{R"({"email": 5})", "type must be string"},
                        Case{R"(["a"])", "expected an object"}, Case{"   \n", "empty body"}}) {
    SCOPED_TRACE(c.body);
    service.Script({.path = "/api/cli/me", .status = 200, .body = c.body});
    auto me = client->Me(background);
    EXPECT_FALSE(me);
    if (me) continue;
    EXPECT_NE(me.error().Message().find(c.contains), std::string::npos) << me.error().Message();
    EXPECT_EQ(me.error().Find<APIError>(), nullptr);
  }
}

TEST_F(RequestTest, FailedRepliesBecomeAPIErrors) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string replyMessage;
    std::string text;
  };
  const std::string busy = R"({"error":{"code":"UPLOAD_BUSY","message":"Another upload is finishing"}})";
  // The text is "Pelmora API error <status>: " followed by the trimmed body; "internal failure\n"
  // loses its newline. ReplyMessage holds the whole trimmed body, even for an envelope. Code comes
  // only from an object under "error", so the flat string leaves it empty.
  const Case cases[] = {
      {500, "internal failure\n", "", "internal failure", "Pelmora API error 500: internal failure"},
      {409, busy, "UPLOAD_BUSY", busy, "Pelmora API error 409: " + busy},
      {502, "", "", "", "Pelmora API error 502: "},
      {400, R"({"error":"flat"})", "", R"({"error":"flat"})", R"(Pelmora API error 400: {"error":"flat"})"},
  };
  auto client = New(service.BaseURL(), "tok-alice");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service.Script({.path = "/api/cli/me", .status = c.status, .body = c.body});
    Error err = client->request(background, "GET", "/api/cli/me", {}, {});
    const auto* apiError = err.Find<APIError>();
    EXPECT_NE(apiError, nullptr) << err.Message();
    if (!apiError) continue;
    EXPECT_EQ(apiError->StatusCode, c.status);
    EXPECT_EQ(apiError->Code, c.code);
    EXPECT_EQ(apiError->ReplyMessage, c.replyMessage);
    EXPECT_EQ(err.Message(), c.text);
  }
}

TEST_F(RequestTest, ARedirectIsAnErrorAndTheTokenGoesNowhereElse) {
  FakeService elsewhere;
  auto client = New(service.BaseURL(), "tok-alice");
  // Each 3xx comes back as an APIError with that status and is not followed, so the second fake
  // must see no request carrying the token.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    service.Script({.path = "/api/cli/me", .status = status, .location = elsewhere.BaseURL() + "/api/cli/me"});
    Error err = client->request(background, "GET", "/api/cli/me", {}, {});
    const auto* apiError = err.Find<APIError>();
    ASSERT_NE(apiError, nullptr) << err.Message();
    EXPECT_EQ(apiError->StatusCode, status);
  }
  EXPECT_TRUE(elsewhere.Requests().empty()) << "the bearer token went to the redirect's target";
}

TEST_F(RequestTest, AHugeErrorBodyIsCutToItsFirst64KiB) {
  auto client = New(service.BaseURL(), "tok-alice");
  // 4 << 20 is a 4 MiB body, and ReplyMessage keeps only the first 64 × 1024 = 65536 bytes.
  service.Script({.path = "/api/cli/me", .status = 500, .body = std::string(4 << 20, 'x')});
  Error err = client->request(background, "GET", "/api/cli/me", {}, {});
  const auto* apiError = err.Find<APIError>();
  ASSERT_NE(apiError, nullptr);
  EXPECT_EQ(apiError->StatusCode, 500);
  EXPECT_EQ(apiError->ReplyMessage, std::string(64 * 1024, 'x'));
}

TEST_F(RequestTest, ARealErrorEnvelopeFromTheServiceKeepsItsCode) {
  // An unknown token gets the fake's own error envelope, with status 401 and code UNAUTHORIZED.
  auto client = New(service.BaseURL(), "not-a-token");
  auto me = client->Me(background);
  ASSERT_FALSE(me);
  const auto* apiError = me.error().Find<APIError>();
  ASSERT_NE(apiError, nullptr);
  EXPECT_EQ(apiError->StatusCode, 401);
  EXPECT_EQ(apiError->Code, "UNAUTHORIZED");
}

TEST_F(RequestTest, ASilentServerEndsInTheTimeOutMessage) {
  service.Script({.path = "/api/cli/me", .action = FaultAction::Stall});
  // A 1100 ms API timeout is shown as "1s" in the message.
  auto client = New(service.BaseURL(), "tok-alice", nullptr, std::chrono::milliseconds(1100));
  Error err = client->request(background, "GET", "/api/cli/me", {}, {});
  EXPECT_EQ(err.Message(), "API request timed out after 1s");
}

TEST_F(RequestTest, TheCallersOwnDeadlineAlsoGivesTheTimeOutMessage) {
  service.Script({.path = "/api/cli/me", .action = FaultAction::Stall});
  auto client = New(service.BaseURL(), "tok-alice");
  // The caller's 200 ms deadline fires first, yet the message names the client's own API timeout,
  // the default 30 s.
  auto [deadlineCtx, cancel] = ctx::WithTimeout(background, std::chrono::milliseconds(200));
  Error err = client->request(deadlineCtx, "GET", "/api/cli/me", {}, {});
  EXPECT_EQ(err.Message(), "API request timed out after 30s");
}

// A server whose handler announces that a request arrived and then holds
// the reply until the test lets it go.
class HeldReplyServer {
 public:
  // The handler marks arrival, wakes WaitUntilArrived, then blocks until released. The port is any
  // free one on loopback, and the constructor spins until the listener runs so that BaseURL is
  // usable at once.
  HeldReplyServer() {
    server_.Get("/api/cli/me", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      arrived_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
      res.set_content(R"({"email":"late@example.com"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The handler is released before stop and join, so a held request can finish instead of blocking
  // shutdown.
  ~HeldReplyServer() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void WaitUntilArrived() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return arrived_; });
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool released_ = false;
};

TEST(RequestCancellationTest, AnInterruptDuringASlowReplyReturnsTheInterruptCause) {
  HeldReplyServer server;
  auto client = New(server.BaseURL(), "tok");
  auto [runCtx, cancel] = ctx::WithCancel(ctx::Context());
  Error interrupt = sdkerrors::Make<sdkerrors::InterruptedError>("interrupt");

  Error result;
  // The thread gets its own copy of the context; cancelling through cancel still reaches it.
  std::thread caller([&, runCtx = runCtx] { result = client->request(runCtx, "GET", "/api/cli/me", {}, {}); });
  // Waiting for arrival makes the cancel land while the reply is held, not before the request was
  // sent.
  server.WaitUntilArrived();
  // The cancel cause must come back as the request's error, with no APIError in it.
  cancel(interrupt);
  caller.join();

  EXPECT_TRUE(result.Is(interrupt)) << result.Message();
  EXPECT_EQ(result.Find<APIError>(), nullptr);
}

TEST(RequestFailureTest, ANetworkFailureNamesTheMethodAndURL) {
  std::string closedURL;
  {
    FakeService gone;
    closedURL = gone.BaseURL();
  }
  auto client = New(closedURL, "tok");
  Error err = client->request(ctx::Context(), "GET", "/api/cli/me", {}, {});
  ASSERT_TRUE(err);
  // The message starts with the method and the quoted full URL, and a TransportError is kept in
  // the chain.
  EXPECT_EQ(err.Message().rfind("GET \"" + closedURL + "/api/cli/me\": ", 0), 0u) << err.Message();
  EXPECT_NE(err.Find<http::TransportError>(), nullptr);
}

TEST(RequestFailureTest, UnusableRequestsAreRefusedBeforeAnythingIsSent) {
  FakeService service;
  struct Case {
    std::string baseURL;
    std::string token;
    std::string method;
    std::string message;
  };
  // A non-HTTP scheme, CR LF inside the token's header value, and a method containing a space are
  // each refused with an exact message, and the fake records nothing.
  const Case cases[] = {
      {"file:///etc", "tok", "GET", "unsupported URL scheme \"file\""},
      {service.BaseURL(), "tok\r\nX-Injected: 1", "GET", "invalid value for header \"Authorization\""},
      {service.BaseURL(), "tok", "GET /x", "invalid HTTP method \"GET /x\""},
  };
  for (const auto& c : cases) {
    auto client = New(c.baseURL, c.token);
    Error err = client->request(ctx::Context(), c.method, "/api/cli/me", {}, {});
    EXPECT_EQ(err.Message(), c.message);
  }
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(RequestTest, SequentialRequestsShareOneConnection) {
  auto client = New(service.BaseURL(), "tok-alice");
  // All five calls coming from one remote address and port shows that a single connection was
  // reused.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->Me(background));
  std::set<std::string> connections;
  for (const auto& request : service.Requests()) connections.insert(request.remoteAddress);
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(RequestTest, ThreadsReuseConnectionsInsteadOfOpeningOnePerRequest) {
  // 4 threads × 15 calls make 60 requests, which must come over at most 4 distinct connections.
  constexpr int threads = 4;
  constexpr int requestsPerThread = 15;
  auto client = New(service.BaseURL(), "tok-alice");
  std::vector<std::thread> workers;
  std::atomic<int> failures = 0;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < requestsPerThread; ++i) {
        if (!client->Me(background)) ++failures;
      }
    });
  }
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(failures, 0);
  auto sent = service.Requests();
  ASSERT_EQ(sent.size(), static_cast<size_t>(threads * requestsPerThread));
  std::set<std::string> connections;
  for (const auto& request : sent) connections.insert(request.remoteAddress);
  EXPECT_LE(connections.size(), static_cast<size_t>(threads));
}

}  // namespace
}  // namespace pelmora::client
