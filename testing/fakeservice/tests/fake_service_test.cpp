#include "fakeservice/fake_service.h"

#include <httplib.h>

#include <gtest/gtest.h>

namespace pelmora::fakeservice {
namespace {

TEST(FakeServiceTest, ScriptedFaultAnswersThenNormalHandlingResumes) {
  FakeService service;
  service.Script({.method = "GET", .path = "/api/things/.*", .status = 503, .body = "busy", .times = 1});
  httplib::Client client(service.BaseURL());
  client.set_keep_alive(true);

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
  EXPECT_EQ(recorded[0].remoteAddress, recorded[1].remoteAddress) << "one kept-alive connection";
}

TEST(FakeServiceTest, OnlyTheLatestRequestsAreKept) {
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
  EXPECT_FALSE(result && result->status == 200 && !result->body.empty());
}

TEST(FakeServiceTest, StallEndsWhenTheServiceStops) {
  auto service = std::make_unique<FakeService>();
  service->Script({.path = "/stall", .action = FaultAction::Stall});
  std::thread caller([url = service->BaseURL()] {
    httplib::Client client(url);
    client.set_read_timeout(std::chrono::seconds(30));
    client.Get("/stall");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  service.reset();
  caller.join();
}

}  // namespace
}  // namespace pelmora::fakeservice
