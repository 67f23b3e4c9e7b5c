/*
 * Exercises the client's upload-session calls against an in-process fake service, checking both
 * the exact request bodies sent and what the fake stored from them. The fixture registers a user,
 * one project and a project token, then builds a client on the user token. Some tests build a
 * second client on the project token. Tests read the fake's recorded requests by method and path
 * pattern, and some script a canned reply for a path before calling, so the client's handling of
 * that reply shows. Submitting a version makes the same Client object stop sending status updates
 * for that session, while a fresh Client still sends them.
 */
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/client.h"
#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"

namespace pelmora::client {
namespace {

using fakeservice::FakeService;
using sdkerrors::Error;

class SessionsTest : public ::testing::Test {
 protected:
  // The order matters: the project names its owner by the user's email, so the user must exist
  // first, and the project token needs the returned projectID.
  SessionsTest() {
    service.API().AddUser("alice@example.com", "Alice", "tok-alice");
    projectID = service.API().AddProject({.owner = "alice@example.com", .name = "my app"});
    service.API().AddProjectToken(projectID, "tok-project");
    client = New(service.BaseURL(), "tok-alice");
  }

  // On failure this records a non-fatal failure and returns an empty ID, so the calling test keeps
  // running and fails on its own checks.
  std::string openSession(const std::string& channel = "package") {
    auto session = client->CreateUserSession(background, "my app", channel);
    EXPECT_TRUE(session) << session.error().Message();
    return session ? session->SessionID : "";
  }

  // Counts the PATCH requests that reached the fake for one session, which shows whether
  // UpdateStatus actually went over the wire.
  size_t statusRequests(const std::string& sessionID) {
    return service.Requests("PATCH", "/api/sessions/" + sessionID + "/status").size();
  }

  FakeService service;
  std::string projectID;
  std::shared_ptr<Client> client;
  // A default context, passed to every client call.
  ctx::Context background;
};

TEST_F(SessionsTest, OpeningASessionSendsTheSlugOnlyWhenItIsNotBlank) {
  auto projectClient = New(service.BaseURL(), "tok-project");
  struct Case {
    std::string slug;
    std::string body;
  };
  // A blank slug ("   ") and an empty one both send "{}". A slug with surrounding spaces is sent
  // untrimmed, so trimming only decides whether the slug is blank.
  for (const auto& c : {Case{"   ", "{}"}, Case{"", "{}"}, Case{" package ", R"({"channel_slug":" package "})"},
                        Case{"static-site", R"({"channel_slug":"static-site"})"}}) {
    SCOPED_TRACE(c.slug);
    // Clearing before each case makes the count of one refer to this case alone.
    service.ClearRequests();
    // Only the body sent is checked, whatever the fake answers.
    (void)projectClient->CreateSession(background, c.slug);
    auto sent = service.Requests("POST", "/api/sessions");
    EXPECT_EQ(sent.size(), 1u);
    // Skips the body check rather than indexing into an empty result.
    if (sent.size() != 1) continue;
    EXPECT_EQ(sent[0].body, c.body);
  }

  auto session = projectClient->CreateSession(background, "static-site");
  ASSERT_TRUE(session) << session.error().Message();
  // The fake keeps the slug it was sent, so the body reached the service intact.
  EXPECT_EQ(service.API().Session(session->SessionID)->channelSlug, "static-site");
}

TEST_F(SessionsTest, AUserSessionNamesTheEscapedProjectInThePath) {
  // A blank channel sends "{}" and the fake stores "package" on its own. The space in "my app"
  // must come out as %20 in the path.
  auto session = client->CreateUserSession(background, "my app", "  ");
  ASSERT_TRUE(session) << session.error().Message();
  // The path argument is a pattern here, so any POST ending in /sessions is matched.
  auto sent = service.Requests("POST", ".*/sessions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/cli/projects/my%20app/sessions");
  EXPECT_EQ(sent[0].body, "{}");
  auto stored = service.API().Session(session->SessionID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->projectID, projectID);
  EXPECT_EQ(stored->channelSlug, "package");
}

TEST_F(SessionsTest, ASessionIDThatIsEmptyOrADotSegmentIsRefused) {
  auto projectClient = New(service.BaseURL(), "tok-project");
  // Each ID is tried with both token kinds. "..." is accepted, so only the empty ID, "." and ".."
  // are refused.
  for (const std::string id : {"", ".", "..", "..."}) {
    for (bool user : {false, true}) {
      SCOPED_TRACE("ID \"" + id + (user ? "\" for a user" : "\" for a project token"));
      // The reply is scripted again before every call, so each iteration sees its own session_id.
      service.Script({.method = "POST", .path = ".*/sessions", .status = 200,
                      .body = nlohmann::json{{"session_id", id}}.dump(), .contentType = "application/json"});
      auto session = user ? client->CreateUserSession(background, "my app", "package")
                          : projectClient->CreateSession(background, "package");
      if (id == "...") {
        EXPECT_TRUE(session) << "three dots are an ordinary name";
        continue;
      }
      ASSERT_FALSE(session);
      // The wording ties the refusal to being unable to report the session as failed with that ID.
      EXPECT_EQ(session.error().Message(), "invalid upload session response: session ID \"" + id +
                                               "\" cannot be used, so the session cannot be marked failed");
    }
  }
}

TEST_F(SessionsTest, StatusBodiesCarryOnlyWhatWasGivenInKeyOrder) {
  std::string id = openSession();
  struct Case {
    std::string status;
    std::optional<std::int64_t> progress;
    std::optional<std::string> errorMessage;
    std::string body;
  };
  const Case cases[] = {
      {"uploading", 0, std::nullopt, R"({"progress":0,"status":"uploading"})"},
      {"uploading", 40, "  \t", R"({"progress":40,"status":"uploading"})"},
      {"failed", std::nullopt, "disk <full>", R"({"error_message":"disk \u003cfull\u003e","status":"failed"})"},
      {"failed", std::nullopt, "", R"({"status":"failed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service.ClearRequests();
    // UpdateStatus returns an Error that is false on success.
    EXPECT_FALSE(client->UpdateStatus(background, id, c.status, c.progress, c.errorMessage));
    auto sent = service.Requests("PATCH", "/api/sessions/" + id + "/status");
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) continue;
    EXPECT_EQ(sent[0].body, c.body);
  }
  // The fake keeps every update in order, so the four cases give four entries. Entries 1 and 2
  // carry the given progress and the raw message.
  auto history = service.API().Session(id)->statusHistory;
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1].progress, 40);
  EXPECT_EQ(history[2].errorMessage, "disk <full>");
}

TEST_F(SessionsTest, SubmitBodiesFollowTheOmissionRulesInKeyOrder) {
  struct Case {
    std::string body;
    std::function<void(const std::string& id)> submit;  // only what it sends is checked
  };
  // Submit sends "artifacts":null for a missing list and [] for an empty one, and it always sends
  // version_number, even when empty. A blank changelog is dropped and " fixes " is kept untrimmed.
  // SubmitSite always sends file_count, even 0, and leaves out an empty artifact list. An artifact
  // with an empty filename loses that key. Artifact keys keep field order while top-level keys are
  // sorted.
  const Case cases[] = {
      {R"({"artifacts":null,"version_number":"1.0"})",
       [&](const std::string& id) { (void)client->Submit(background, id, "1.0", "  ", std::nullopt); }},
      {R"({"artifacts":[],"version_number":""})",
       [&](const std::string& id) { (void)client->Submit(background, id, "", "", std::vector<Artifact>{}); }},
      {R"({"artifacts":[{"upload_task_id":"t1","filename":"a.zip","file_size":3}],"changelog":" fixes ","version_number":"1.0"})",
       [&](const std::string& id) {
         (void)client->Submit(background, id, "1.0", " fixes ", std::vector<Artifact>{{"t1", "a.zip", 3}});
       }},
      {R"({"file_count":0,"version_number":"2.0"})",
       [&](const std::string& id) { (void)client->SubmitSite(background, id, "2.0", "", 0, {}); }},
      {R"({"artifacts":[{"upload_task_id":"t1","file_size":1}],"changelog":"c","file_count":2,"version_number":"2.0"})",
       [&](const std::string& id) { (void)client->SubmitSite(background, id, "2.0", "c", 2, {{"t1", "", 1}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A fresh session for each case keeps the per-session request count at one.
    std::string id = openSession();
    c.submit(id);
    auto sent = service.Requests("POST", "/api/sessions/" + id + "/submit");
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) continue;
    EXPECT_EQ(sent[0].body, c.body);
  }
}

TEST_F(SessionsTest, ASubmittedVersionSilencesLaterStatusUpdatesOfThatSessionOnly) {
  std::string submitted = openSession();
  std::string other = openSession();

  auto result = client->Submit(background, submitted, "1.0", "", std::vector<Artifact>{});
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_FALSE(result->VersionID.empty());
  // The fake derives the slug "my-app" from the project name "my app".
  EXPECT_EQ(result->ProjectSlug, "my-app");

  // After a successful submit, the update returns no error but sends nothing for that session.
  // Another session is unaffected.
  EXPECT_FALSE(client->UpdateStatus(background, submitted, "failed", std::nullopt, "late"));
  EXPECT_EQ(statusRequests(submitted), 0u);
  EXPECT_FALSE(client->UpdateStatus(background, other, "uploading", 10, std::nullopt));
  EXPECT_EQ(statusRequests(other), 1u);

  // A new Client has no record of the submit, so its request goes out and the fake refuses it with
  // SESSION_SUBMITTED.
  auto freshClient = New(service.BaseURL(), "tok-alice");
  Error err = freshClient->UpdateStatus(background, submitted, "uploading", 5, std::nullopt);
  ASSERT_NE(err.Find<APIError>(), nullptr) << "the guard belongs to the Client that submitted";
  EXPECT_EQ(err.Find<APIError>()->Code, "SESSION_SUBMITTED");
}

TEST_F(SessionsTest, ASubmitWithoutVersionIDOrThatFailsLeavesTheSessionWritable) {
  struct Case {
    int status;
    std::string reply;
    std::string version;
  };
  // One case is a 200 reply that lacks a version ID; the other is a 500 with a non-JSON body. In
  // neither case should the client treat the session as submitted.
  for (const auto& c : {Case{200, R"({"project_slug":"my-app"})", "1.0"}, Case{500, "temporarily down", "2.0"}}) {
    SCOPED_TRACE(c.reply);
    std::string id = openSession();
    service.Script({.method = "POST", .path = "/api/sessions/.*/submit", .status = c.status, .body = c.reply,
                    .contentType = "application/json"});
    auto first = client->Submit(background, id, c.version, "", std::nullopt);
    // The 500 case must fail while the 200 case succeeds with an empty VersionID.
    EXPECT_EQ(static_cast<bool>(first), c.status == 200);
    if (first) {
      EXPECT_EQ(first->VersionID, "");
    }

    Error status = client->UpdateStatus(background, id, "uploading", 90, std::nullopt);
    EXPECT_FALSE(status) << status.Message();
    EXPECT_EQ(statusRequests(id), 1u);

    // A repeated submit still reaches the fake, giving two submit requests for this session.
    auto second = client->Submit(background, id, c.version, "", std::nullopt);
    EXPECT_TRUE(second) << second.error().Message();
    EXPECT_EQ(service.Requests("POST", "/api/sessions/" + id + "/submit").size(), 2u);
  }
}

TEST_F(SessionsTest, ASiteSubmitReturnsTheSiteAddress) {
  std::string id = openSession("static-site");
  auto result = client->SubmitSite(background, id, "1.0", "", 0, {});
  ASSERT_TRUE(result) << result.error().Message();
  // The returned address contains /sites/<project slug>/<version>/.
  EXPECT_NE(result->SiteURL.find("/sites/my-app/1.0/"), std::string::npos) << result->SiteURL;
  auto versions = service.API().Versions(projectID);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].channelSlug, "static-site");
}

TEST_F(SessionsTest, UnknownUploadTasksAreRefusedOnSubmit) {
  std::string id = openSession();
  // The task ID is never created on the fake, which refuses it. The refusal surfaces as an
  // APIError carrying the service's code.
  auto result = client->Submit(background, id, "1.0", "", std::vector<Artifact>{{"no-such-task", "a.zip", 1}});
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().Find<APIError>(), nullptr);
  EXPECT_EQ(result.error().Find<APIError>()->Code, "INVALID_ARTIFACT");
}

}  // namespace
}  // namespace pelmora::client
