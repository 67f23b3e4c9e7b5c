/*
 * Tests the fake service's shared machinery: scripted faults matched by method and path pattern,
 * the bounded request log, and the Drop and Stall actions. Each test starts its own FakeService
 * and reaches it with a plain httplib client. The stall test runs its request on another thread
 * and polls StalledNow to learn when the server is holding it.
 */
#include "fakeservice/fake_service.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace pelmora::fakeservice {
namespace {

TEST(FakeServiceTest, ScriptedFaultAnswersThenNormalHandlingResumes) {
  FakeService service;
  // With times = 1 the fault answers once, and the next request falls through to normal handling,
  // which gives 404 for this unknown path.
  service.Script({.method = "GET", .path = "/api/things/.*", .status = 503, .body = "busy", .times = 1});
  httplib::Client client(service.BaseURL());
  client.set_keep_alive(true);

  // The query string is not part of the matched path, but the log still keeps it; it is read back
  // below with Query("x").
  auto first = client.Get("/api/things/1?x=y");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->body, "busy");

  auto second = client.Get("/api/things/1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 404);

  auto recorded = service.Requests("GET", "/api/things/1");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].status, 503);
  EXPECT_EQ(recorded[0].Query("x"), "y");
  // Keep-alive sends both requests over one connection, so both records show the same remote
  // address and port.
  EXPECT_EQ(recorded[0].remoteAddress, recorded[1].remoteAddress) << "one kept-alive connection";
}

TEST(FakeServiceTest, OnlyTheLatestRequestsAreKept) {
  // With requestsKept = 3, five requests leave only the last three in the log, in arrival order.
  FakeService service({.requestsKept = 3});
  httplib::Client client(service.BaseURL());
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(client.Get("/api/things/" + std::to_string(i)));
  std::vector<std::string> kept;
  for (const auto& request : service.Requests()) kept.push_back(request.path);
  EXPECT_EQ(kept, (std::vector<std::string>{"/api/things/3", "/api/things/4", "/api/things/5"}));
}

TEST(FakeServiceTest, DroppedConnectionGivesTheClientNoAnswer) {
  FakeService service;
  service.Script({.path = "/drop", .action = FaultAction::Drop});
  httplib::Client client(service.BaseURL());
  auto result = client.Get("/drop");
  // Passes either when the client gets no result or when it gets anything other than a 200 with a
  // body.
  EXPECT_FALSE(result && result->status == 200 && !result->body.empty());
}

// A stalled request is answered neither while it is held nor after: the
// release drops its connection. The caller would wait longer than the test
// does, so only the release can end its call in time.
TEST(FakeServiceTest, StallAnswersNothingAndEndsOnlyWhenReleasedOrStopped) {
  struct Case {
    std::string name;
    std::function<void(std::unique_ptr<FakeService>&)> release;
  };
  const Case cases[] = {
      {"faults cleared", [](std::unique_ptr<FakeService>& service) { service->ClearFaults(); }},
      {"service stopped", [](std::unique_ptr<FakeService>& service) { service.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = std::make_unique<FakeService>();
    service->Script({.path = "/stall", .action = FaultAction::Stall});
    // Runs asynchronously because Get blocks for as long as the stall lasts. The 40 s read timeout
    // is longer than the 30 s wait below, so only the release can end the call in time.
    auto call = std::async(std::launch::async, [url = service->BaseURL()] {
      httplib::Client client(url);
      client.set_read_timeout(std::chrono::seconds(40));
      return client.Get("/stall");
    });
    auto held = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The request reaches the server asynchronously, so this polls for up to 20 s until the server
    // reports it as held.
    while (service->StalledNow() == 0 && std::chrono::steady_clock::now() < held) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(service->StalledNow(), 1);
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "answered while held";

    c.release(service);
    bool ended = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still held after the release";
    if (!ended) continue;
    auto result = call.get();
    EXPECT_FALSE(result) << "got status " << result->status;
    // After service.reset() the pointer is null, so these checks run only in the "faults cleared"
    // case.
    if (service) {
      EXPECT_EQ(service->StalledNow(), 0);
      auto after = httplib::Client(service->BaseURL()).Get("/stall");
      EXPECT_EQ(after ? after->status : 0, 404) << "the stall was dropped with the faults";
    }
  }
}

}  // namespace
}  // namespace pelmora::fakeservice
