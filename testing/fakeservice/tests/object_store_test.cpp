/*
 * Tests the fake object store's upload flow over HTTP. The fixture adds a user and a project and
 * opens an upload session. It also shrinks the part size and the single-upload limit to 4 bytes,
 * so tiny files take the multipart path. Every action posts JSON to the session's upload-url
 * endpoint. init starts a task, parts returns signed URLs, PUTs to those URLs carry the bytes, and
 * complete assembles them after checking the ETags. Other tests forge and expire signatures, send
 * wrong lengths, cross sessions and users, and abort a task.
 */
#include "fakeservice/object_store.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "support/files.h"

namespace pelmora::fakeservice {
namespace {

using testsupport::ReadFile;
using namespace std::chrono_literals;

// Drives the fake store as a plain HTTP client would, in a session of a
// logged-in user.
class ObjectStoreTest : public ::testing::Test {
 protected:
  // http_ is initialized from service_, which is declared before it, so the service exists before
  // the client is built.
  ObjectStoreTest() : http_(service_.BaseURL()) {
    service_.API().AddUser("dev@example.com", "Dev User", "user-token");
    std::string projectID = service_.API().AddProject({.owner = "dev@example.com", .name = "demo"});
    http_.set_default_headers({{"Authorization", "Bearer user-token"}});
    // With partSize 4 and singleLimit 4, a 10-byte file needs three parts (4 + 4 + 2), as the
    // first test checks.
    service_.Store().Configure({.partSize = 4, .singleLimit = 4, .urlLifetime = 900s});
    auto opened = http_.Post(("/api/cli/projects/" + projectID + "/sessions").c_str(),
                             R"({"channel_slug":"package"})", "application/json");
    // A constructor cannot use ASSERT, so it throws instead; gtest reports the exception as a test
    // failure.
    if (!opened || opened->status != 201) throw std::runtime_error("cannot open a session");
    sessionID_ = nlohmann::json::parse(opened->body).at("session_id");
  }

  nlohmann::json action(const nlohmann::json& body, int expectedStatus = 200) {
    auto reply = http_.Post(("/api/sessions/" + sessionID_ + "/upload-url").c_str(), body.dump(), "application/json");
    EXPECT_TRUE(reply);
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, expectedStatus) << reply->body;
    // Parses with exceptions off, so a reply body that is not JSON becomes a discarded value
    // instead of throwing.
    return nlohmann::json::parse(reply->body, nullptr, false);
  }

  nlohmann::json init(const std::string& id, std::int64_t size) {
    return action({{"action", "init"},  {"request_id", id},   {"version_number", "1"},
                   {"file_size", size}, {"content_type", "x"}, {"filename", "a.bin"}});
  }

  std::string signedURL(const std::string& id, int part) {
    // Requests a single part's URL and returns the url field of the first entry.
    return action({{"action", "parts"}, {"task_id", id}, {"part_numbers", {part}}})["parts"][0]["url"];
  }

  httplib::Result put(const std::string& url, const std::string& body) {
    // Signed URLs are absolute. Cutting off the base URL leaves the path and query for http_,
    // which is already bound to that host; this relies on the URL starting with BaseURL().
    std::string target = url.substr(service_.BaseURL().size());
    return http_.Put(target.c_str(), body, "application/octet-stream");
  }

  FakeService service_;
  httplib::Client http_;
  std::string sessionID_;
  // A 32-character request ID: 31 'a' characters followed by '1'.
  const std::string id_ = std::string(31, 'a') + "1";
};

TEST_F(ObjectStoreTest, AssemblesPartsWhenEveryETagMatches) {
  auto task = init(id_, 10);
  EXPECT_EQ(task["mode"], "multipart");
  EXPECT_EQ(task["part_count"], 3);

  std::map<int, std::string> etags;
  // The map iterates by part number, so parts 1, 2 and 3 go up in that order, and part 3 holds the
  // 2-byte remainder.
  for (auto [part, bytes] : std::map<int, std::string>{{3, "89"}, {1, "0123"}, {2, "4567"}}) {
    auto reply = put(signedURL(id_, part), bytes);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    std::string etag = reply->get_header_value("ETag");
    // The ETag is 32 hex digits inside quotes, 34 characters in all; substr(1, 32) strips the
    // quotes.
    ASSERT_EQ(etag.size(), 34u) << "a quoted MD5";
    etags[part] = etag.substr(1, 32);
  }
  EXPECT_EQ(etags[1], "eb62f6b9306db575c2d596b1279627a4") << "MD5 of 0123";

  // Builds a complete request that lists the given parts and tags in part-number order.
  auto parts = [&](std::map<int, std::string> tags) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [part, tag] : tags) list.push_back({{"partNumber", part}, {"etag", tag}});
    return nlohmann::json{{"action", "complete"}, {"task_id", id_}, {"parts", list}};
  };
  auto wrongTag = etags;
  wrongTag[2] = std::string(32, '0');
  auto missing = etags;
  missing.erase(3);
  // A zeroed tag for part 2, or a list missing part 3, each gets INVALID_PARTS. The task stays
  // open, so the correct list still completes it afterwards.
  EXPECT_EQ(action(parts(wrongTag), 400)["error"]["code"], "INVALID_PARTS");
  EXPECT_EQ(action(parts(missing), 400)["error"]["code"], "INVALID_PARTS");
  EXPECT_EQ(action(parts(etags))["status"], "completed");
  // The assembled object is the parts joined in part order: "0123" + "4567" + "89".
  EXPECT_EQ(ReadFile(service_.Store().ObjectPath(id_)), "0123456789");
}

TEST_F(ObjectStoreTest, RefusesForgedAndExpiredSignaturesWithAnXMLError) {
  init(id_, 3);
  std::string url = signedURL(id_, 1);
  std::string forged = url;
  // Inserting a digit right after "X-Signature=" (12 characters) changes the signature value.
  forged.insert(forged.find("X-Signature=") + 12, "0");
  std::string otherPart = url;
  // Replaces "X-Expires=" (10 characters) with an extra partNumber=1 parameter in front of it, so
  // the query differs from the one that was signed.
  otherPart.replace(otherPart.find("X-Expires="), 10, "partNumber=1&X-Expires=");

  for (const auto& bad : {forged, otherPart}) {
    auto reply = put(bad, "abc");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    EXPECT_NE(reply->body.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos) << reply->body;
  }

  // A negative lifetime makes every newly signed URL already expired when it is used.
  service_.Store().Configure({.partSize = 4, .singleLimit = 4, .urlLifetime = -1s});
  auto expired = put(signedURL(id_, 1), "abc");
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 403);
  EXPECT_NE(expired->body.find("<Code>AccessDenied</Code><Message>Request has expired</Message>"), std::string::npos);
  // None of the refused PUTs stored a part.
  EXPECT_TRUE(service_.Store().Task(id_)->etags.empty());
}

TEST_F(ObjectStoreTest, ActionsNeedAValidTokenAndAKnownSession) {
  httplib::Client stranger(service_.BaseURL());
  stranger.set_default_headers({{"Authorization", "Bearer nobody"}});
  // An unknown token is answered 401.
  auto refused = stranger.Post(("/api/sessions/" + sessionID_ + "/upload-url").c_str(), R"({"action":"status"})",
                               "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  // A valid token with an unknown session ID gets 404.
  auto unknown = http_.Post("/api/sessions/ses-unknown/upload-url", R"({"action":"status"})", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(ObjectStoreTest, ATaskIsReachedOnlyThroughItsOwnSessionByWhoOpenedIt) {
  init(id_, 3);
  std::string projectID = service_.API().AddProject({.owner = "dev@example.com", .name = "other"});
  // A second session of the same user, on another project.
  auto opened = http_.Post(("/api/cli/projects/" + projectID + "/sessions").c_str(), "{}", "application/json");
  ASSERT_TRUE(opened);
  std::string otherSession = nlohmann::json::parse(opened->body).at("session_id");
  service_.API().AddUser("eve@example.com", "Eve", "eve-token");
  httplib::Client eve(service_.BaseURL());
  eve.set_default_headers({{"Authorization", "Bearer eve-token"}});

  const nlohmann::json actions[] = {
      {{"action", "parts"}, {"task_id", id_}, {"part_numbers", {1}}},
      {{"action", "complete"}, {"task_id", id_}, {"parts", nlohmann::json::array()}},
      {{"action", "status"}, {"task_id", id_}},
      {{"action", "abort"}, {"task_id", id_}},
  };
  for (const auto& body : actions) {
    SCOPED_TRACE(body.dump());
    auto elsewhere = http_.Post(("/api/sessions/" + otherSession + "/upload-url").c_str(), body.dump(),
                                "application/json");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 404) << "another session of the same user";
    auto stranger = eve.Post(("/api/sessions/" + sessionID_ + "/upload-url").c_str(), body.dump(), "application/json");
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->status, 403) << "another user in the task's own session";
  }
  // None of the refused actions changed the task's status.
  EXPECT_EQ(service_.Store().Task(id_)->status, "pending");
}

TEST_F(ObjectStoreTest, RefusesABodyWithoutItsLengthOrOfAnotherLength) {
  init(id_, 3);
  std::string url = signedURL(id_, 1);
  std::string target = url.substr(service_.BaseURL().size());
  // A content provider without a length makes httplib send the body chunked, with no
  // Content-Length, which the store answers with 411.
  auto chunked = http_.Put(
      target.c_str(),
      [](size_t, httplib::DataSink& sink) {
        sink.write("abc", 3);
        sink.done();
        return true;
      },
      "application/octet-stream");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 411);
  EXPECT_NE(chunked->body.find("<Code>MissingContentLength</Code>"), std::string::npos) << chunked->body;

  // The task was started with size 3, so 2 or 4 bytes for its only part are refused with
  // InvalidArgument.
  for (const std::string body : {"ab", "abcd"}) {
    SCOPED_TRACE(body);
    auto reply = put(url, body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(reply->body.find("<Code>InvalidArgument</Code>"), std::string::npos) << reply->body;
  }
  EXPECT_TRUE(service_.Store().Task(id_)->etags.empty());
  // The correct length still succeeds, so the refused attempts did not use up the URL.
  EXPECT_EQ(put(url, "abc")->status, 200);
}

TEST_F(ObjectStoreTest, AbortDiscardsWhatArrived) {
  init(id_, 3);
  ASSERT_EQ(put(signedURL(id_, 1), "abc")->status, 200);
  EXPECT_EQ(action({{"action", "abort"}, {"task_id", id_}})["status"], "aborted");
  EXPECT_EQ(service_.Store().Task(id_)->status, "aborted");
  // After an abort the task is closed, so asking for parts gives 409 TASK_CLOSED.
  EXPECT_EQ(action({{"action", "parts"}, {"task_id", id_}, {"part_numbers", {1}}}, 409)["error"]["code"],
            "TASK_CLOSED");
}

}  // namespace
}  // namespace pelmora::fakeservice
