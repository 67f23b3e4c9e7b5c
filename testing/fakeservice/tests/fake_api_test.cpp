/*
 * Checks the fake API through the real client. The first test seeds users, a project, a version
 * and a session in one service, snapshots it, and restores that JSON into a fresh service. The
 * second sends raw requests with different tokens and compares the status carried by each error.
 * Both tests seed and inspect state through API(), but every check of behaviour goes over HTTP
 * through client::New.
 */
#include <gtest/gtest.h>

#include "client/client.h"
#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"

namespace pelmora::fakeservice {
namespace {

TEST(FakeAPITest, ASnapshotRestoresUsersProjectsVersionsAndSessions) {
  nlohmann::json snapshot;
  std::string projectID;
  {
    // Scoped so the original service is destroyed before the restore, which means everything the
    // restored service answers must come from the snapshot.
    FakeService original;
    original.API().AddUser("alice@example.com", "Alice", "tok-alice");
    projectID = original.API().AddProject({.owner = "alice@example.com", .name = "demo", .category = "tool"});
    original.API().AddVersion({.projectID = projectID, .channelSlug = "package", .versionNumber = "1.0"});
    auto client = client::New(original.BaseURL(), "tok-alice");
    ASSERT_TRUE(client->CreateUserSession(ctx::Context(), "demo", "static-site"));
    snapshot = original.API().Snapshot();
  }

  FakeService restored;
  // Dumping and re-parsing sends the snapshot through text, as a saved state file would, so only
  // what survives serialization is restored.
  restored.API().Restore(nlohmann::json::parse(snapshot.dump()));
  auto client = client::New(restored.BaseURL(), "tok-alice");
  auto project = client->GetProject(ctx::Context(), "demo");
  ASSERT_TRUE(project) << project.error().Message();
  EXPECT_EQ(project->ID, projectID);
  EXPECT_EQ(project->Category, "tool");
  auto versions = client->ListProjectVersions(ctx::Context(), projectID, "package", 1, 20);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->Versions.size(), 1u);

  auto another = client->CreateUserSession(ctx::Context(), "demo", "package");
  ASSERT_TRUE(another);
  // The snapshot already holds one session, so the new session must get an ID that does not
  // collide with it; the next line then expects exactly two sessions.
  EXPECT_TRUE(restored.API().Session(another->SessionID)) << "new IDs do not collide with restored ones";
  EXPECT_EQ(restored.API().Snapshot()["sessions"].size(), 2u);
}

TEST(FakeAPITest, EndpointsRefuseMissingOrWrongKindsOfToken) {
  FakeService service;
  service.API().AddUser("alice@example.com", "Alice", "tok-alice");
  auto projectID = service.API().AddProject({.owner = "alice@example.com", .name = "demo"});
  service.API().AddProjectToken(projectID, "tok-project");
  struct Case {
    std::string token;
    std::string method;
    std::string path;
    int status;
  };
  // No token gives 401, a project token on a user endpoint gives 403, a user token on the session
  // endpoint gives 403, and an unknown project gives 404.
  const Case cases[] = {
      {"", "GET", "/api/cli/me", 401},
      {"tok-project", "GET", "/api/cli/me", 403},
      {"tok-alice", "POST", "/api/sessions", 403},
      {"tok-alice", "GET", "/api/cli/projects/nope", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + " " + c.method + " " + c.path);
    auto client = client::New(service.BaseURL(), c.token);
    auto err = client->request(ctx::Context(), c.method, c.path, {}, {});
    const auto* apiError = err.Find<client::APIError>();
    // A reply that is not an APIError counts as status 0, so the expectation fails with the error
    // message rather than dereferencing null.
    EXPECT_EQ(apiError ? apiError->StatusCode : 0, c.status) << err.Message();
  }
}

}  // namespace
}  // namespace pelmora::fakeservice
