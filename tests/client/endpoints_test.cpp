/*
 * Tests the client's endpoint methods against an in-process fake service. The fixture registers
 * one user and builds a client with her token. Tables then check the method and escaped target
 * each call sends, and the exact JSON body each write sends. Lifecycle tests read back what the
 * fake stored or returns. Every check looks at service.Requests(), the fake's record of each
 * request with its method, target, headers and body. Avatar tests add a temporary input directory
 * and check the multipart upload, the content type chosen from the extension, and base-name
 * extraction.
 */
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "client/avatar_form.h"
#include "client/client.h"
#include "client/escape.h"
#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "support/files.h"

namespace pelmora::client {
namespace {

using fakeservice::FakeService;
using sdkerrors::Error;

// Every test's client authenticates as alice with "tok-alice"; background is a default context
// passed to each call.
class EndpointsTest : public ::testing::Test {
 protected:
  EndpointsTest() {
    service.API().AddUser("alice@example.com", "Alice", "tok-alice");
    client = New(service.BaseURL(), "tok-alice");
  }

  // Returns the target of the most recent request the fake saw, or "" when none was recorded.
  std::string lastTarget() {
    auto sent = service.Requests();
    return sent.empty() ? "" : sent.back().target;
  }

  FakeService service;
  std::shared_ptr<Client> client;
  ctx::Context background;
};

TEST(EscapeTest, PathSegmentsAndQueryComponents) {
  // PathEscape keeps the unreserved characters and ":@&=+$", and percent-encodes "/", ";", ",",
  // "?", "#", "%" and the quote. Non-ASCII is encoded byte by byte, so "é" becomes %C3%A9.
  EXPECT_EQ(PathEscape("my app/x"), "my%20app%2Fx");
  EXPECT_EQ(PathEscape("a-_.~:@&=+$b"), "a-_.~:@&=+$b");
  EXPECT_EQ(PathEscape(";,?#%\"é"), "%3B%2C%3F%23%25%22%C3%A9");
  // QueryEscape turns a space into "+" and so must encode a literal "+", "&", "=" and "/".
  EXPECT_EQ(QueryEscape("static site"), "static+site");
  EXPECT_EQ(QueryEscape("a-_.~b"), "a-_.~b");
  EXPECT_EQ(QueryEscape("a+b&c=d/é"), "a%2Bb%26c%3Dd%2F%C3%A9");
}

TEST_F(EndpointsTest, EveryOperationSendsItsEscapedPathAndQuery) {
  struct Case {
    std::string method;
    std::string target;
    std::function<void()> call;  // only what it sends is checked
  };
  // Only the request each call sends is checked, so results are discarded. ListProjectVersions
  // drops a blank channel, including "   ", but always sends limit and page, even when they are 0
  // or negative. GetProjectVersion sends "channel=" even when the channel is empty.
  const Case cases[] = {
      {"GET", "/api/cli/me", [&] { (void)client->Me(background); }},
      {"GET", "/api/cli/projects", [&] { (void)client->ListProjects(background); }},
      {"GET", "/api/cli/projects/my%20app%2Fx", [&] { (void)client->GetProject(background, "my app/x"); }},
      {"DELETE", "/api/cli/projects/my%20app", [&] { (void)client->DeleteProject(background, "my app"); }},
      {"DELETE", "/api/cli/projects/p%3F/avatar", [&] { (void)client->DeleteProjectAvatar(background, "p?"); }},
      {"GET", "/api/cli/projects/p/channels", [&] { (void)client->ListProjectChannels(background, "p"); }},
      {"GET", "/api/cli/projects/p/channels/static%20site",
       [&] { (void)client->GetProjectChannel(background, "p", "static site"); }},
      {"GET", "/api/cli/projects/p/versions?channel=static+site&limit=20&page=2",
       [&] { (void)client->ListProjectVersions(background, "p", "static site", 2, 20); }},
      {"GET", "/api/cli/projects/p/versions?limit=0&page=0",
       [&] { (void)client->ListProjectVersions(background, "p", "   ", 0, 0); }},
      {"GET", "/api/cli/projects/p/versions?limit=-5&page=-1",
       [&] { (void)client->ListProjectVersions(background, "p", "", -1, -5); }},
      {"GET", "/api/cli/projects/p/versions/1.0?channel=",
       [&] { (void)client->GetProjectVersion(background, "p", "", "1.0"); }},
      {"DELETE", "/api/cli/projects/p/versions/v%201%2F2?channel=static+site",
       [&] { (void)client->DeleteProjectVersion(background, "p", "static site", "v 1/2"); }},
      {"POST", "/api/cli/logout", [&] { (void)client->Logout(background); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Cleared before each call so the single recorded request belongs to that call.
    service.ClearRequests();
    c.call();
    auto sent = service.Requests();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) continue;
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].target, c.target);
  }
}

TEST_F(EndpointsTest, RequestBodiesFollowTheOmissionRules) {
  struct Case {
    std::string pathRegex;
    std::string body;
    std::function<void()> call;  // only what it sends is checked
  };
  UpdateProjectInput clearDescription;
  // Assigning "" marks the description as set, which is what makes the body carry
  // "description":"".
  clearDescription.Description = "";
  // Positional fields in the order description, category, accessMode, accessPassword, matching the
  // expected body.
  UpdateProjectInput everything{"d", "tool", "password", "s3cret"};
  const Case cases[] = {
      {"/api/cli/projects", R"({"name":"Demo","category":""})",
       [&] { (void)client->CreateProject(background, {"Demo", "", ""}); }},
      {"/api/cli/projects", R"({"name":"Demo","description":"x \u003c y","category":"game"})",
       [&] { (void)client->CreateProject(background, {"Demo", "x < y", "game"}); }},
      {"/api/cli/projects/p", R"({"description":""})",
       [&] { (void)client->UpdateProject(background, "p", clearDescription); }},
      {"/api/cli/projects/p", "{}", [&] { (void)client->UpdateProject(background, "p", {}); }},
      {"/api/cli/projects/p", R"({"description":"d","category":"tool","accessMode":"password","accessPassword":"s3cret"})",
       [&] { (void)client->UpdateProject(background, "p", everything); }},
      {"/api/cli/logout", "{}", [&] { (void)client->Logout(background); }},
      {"/api/cli/token", R"({"code":"c","code_verifier":""})",
       [&] { (void)client->ExchangeCliToken(background, "c", ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service.ClearRequests();
    c.call();
    // An empty method matches any method; the regex limits the check to requests on the call's own
    // path.
    auto sent = service.Requests("", c.pathRegex);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) continue;
    EXPECT_EQ(sent[0].body, c.body);
  }
}

TEST_F(EndpointsTest, ProjectLifecycleAgainstTheService) {
  // The name with a space and a slash must round-trip. A new project comes back owned by the
  // caller with two channels, package then static-site.
  auto created = client->CreateProject(background, {"My App/2", "first", "game"});
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->Name, "My App/2");
  EXPECT_EQ(created->Category, "game");
  EXPECT_EQ(created->Role, "owner");
  EXPECT_FALSE(created->AvatarURL.has_value());
  ASSERT_EQ(created->Channels.size(), 2u);
  EXPECT_EQ(created->Channels[0].Slug, "package");
  EXPECT_EQ(created->Channels[1].Slug, "static-site");
  EXPECT_EQ(created->Channels[1].Type, "static-site");

  auto byName = client->GetProject(background, "My App/2");
  ASSERT_TRUE(byName) << byName.error().Message();
  EXPECT_EQ(byName->ID, created->ID);

  UpdateProjectInput update;
  // Setting the category to "" clears it, so the reply has no category at all.
  update.Category = "";
  update.AccessMode = "password";
  update.AccessPassword = "pw";
  auto updated = client->UpdateProject(background, created->ID, update);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_FALSE(updated->Category.has_value());
  EXPECT_EQ(updated->AccessMode, "password");

  auto channels = client->ListProjectChannels(background, created->ID);
  ASSERT_TRUE(channels);
  EXPECT_EQ(channels->size(), 2u);
  auto channel = client->GetProjectChannel(background, created->ID, "static-site");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->Enabled, 1);

  auto projects = client->ListProjects(background);
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 1u);

  // A falsy Error means success. Afterwards the same ID yields an APIError with status 404.
  EXPECT_FALSE(client->DeleteProject(background, created->ID));
  auto gone = client->GetProject(background, created->ID);
  ASSERT_FALSE(gone);
  ASSERT_NE(gone.error().Find<APIError>(), nullptr);
  EXPECT_EQ(gone.error().Find<APIError>()->StatusCode, 404);
}

TEST_F(EndpointsTest, RefusalsOfTheServiceComeBackAsAPIErrors) {
  // password mode with no password set is refused with status 400 and code PASSWORD_REQUIRED.
  auto id = service.API().AddProject({.owner = "alice@example.com", .name = "demo"});
  UpdateProjectInput passwordless;
  passwordless.AccessMode = "password";
  auto updated = client->UpdateProject(background, id, passwordless);
  ASSERT_FALSE(updated);
  ASSERT_NE(updated.error().Find<APIError>(), nullptr);
  EXPECT_EQ(updated.error().Find<APIError>()->Code, "PASSWORD_REQUIRED");
  EXPECT_EQ(updated.error().Find<APIError>()->StatusCode, 400);
}

TEST_F(EndpointsTest, VersionsArePagedAndFoundByNumberInTheirChannel) {
  auto id = service.API().AddProject({.owner = "alice@example.com", .name = "demo"});
  for (const char* number : {"1.0", "1.1", "1.2"}) {
    service.API().AddVersion({.projectID = id, .channelSlug = "package", .versionNumber = number});
  }
  service.API().AddVersion({.projectID = id, .channelSlug = "static-site", .versionNumber = "1.0", .siteURL = "https://s"});

  // Page 1 with limit 2 of three package versions gives two records, newest first ("1.2"), with
  // Total 3 and TotalPages 2 (3 / 2 rounded up).
  auto page = client->ListProjectVersions(background, "demo", "package", 1, 2);
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->Versions.size(), 2u);
  EXPECT_EQ(page->Versions[0].VersionNumber, "1.2");
  EXPECT_EQ(page->Pagination.Total, 3);
  EXPECT_EQ(page->Pagination.TotalPages, 2);

  auto site = client->GetProjectVersion(background, "demo", "static-site", "1.0");
  ASSERT_TRUE(site) << site.error().Message();
  EXPECT_EQ(site->SiteURL, "https://s");
  EXPECT_EQ(site->Channel.Slug, "static-site");

  // Deleting package 1.0 leaves three of the four versions, so the static-site 1.0 with the same
  // number is untouched.
  EXPECT_FALSE(client->DeleteProjectVersion(background, "demo", "package", "1.0"));
  EXPECT_EQ(service.API().Versions(id).size(), 3u);
}

TEST_F(EndpointsTest, LogoutRevokesTheToken) {
  // After logout the same token is refused with 401.
  ASSERT_TRUE(client->Me(background));
  EXPECT_FALSE(client->Logout(background));
  auto me = client->Me(background);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().Find<APIError>()->StatusCode, 401);
}

TEST_F(EndpointsTest, ExchangeCliTokenReadsTheTokenReply) {
  // A scripted reply replaces the fake's handler for this path. The extra member must be ignored,
  // and the email and name are read from the nested user object.
  service.Script({.method = "POST",
                  .path = "/api/cli/token",
                  .status = 200,
                  .body = R"({"token":"t1","expires_at":"2030-01-02T03:04:05Z","user":{"email":"e@x","name":"E"},"extra":1})",
                  .contentType = "application/json"});
  auto token = client->ExchangeCliToken(background, "code", "verifier");
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_EQ(token->Token, "t1");
  EXPECT_EQ(token->ExpiresAt, "2030-01-02T03:04:05Z");
  EXPECT_EQ(token->Email, "e@x");
  EXPECT_EQ(token->Name, "E");
}

class AvatarTest : public EndpointsTest {
 protected:
  // The input files live under the fake's data directory, which the test creates first.
  AvatarTest() : dir(service.DataDir() / "avatars-in") { std::filesystem::create_directories(dir); }

  std::string writeFile(const std::string& name, const std::string& bytes) {
    return testsupport::WriteFile(dir / name, bytes).string();
  }

  std::filesystem::path dir;
};

TEST_F(AvatarTest, UploadsTheFileAsAMultipartFormWithASafeFilename) {
  auto id = service.API().AddProject({.owner = "alice@example.com", .name = "demo"});
  // The explicit length of 28 is needed because the literal contains a NUL byte, which would end a
  // plain C string early. The bytes also include CR LF and dashes inside the payload.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\x01--not-a-boundary\r\n", 28);
  auto path = writeFile("my \"logo\".PNG", bytes);

  ASSERT_FALSE(client->UploadProjectAvatar(background, "demo", path));
  // A second upload of the same file must also succeed; it yields the second request that the
  // boundary comparison below needs.
  ASSERT_FALSE(client->UploadProjectAvatar(background, "demo", path));

  auto project = service.API().Project(id);
  ASSERT_TRUE(project->avatar);
  // The stored filename has the quotes replaced by "_" and keeps the extension's case, while the
  // content type comes from the lower-cased extension.
  EXPECT_EQ(project->avatar->filename, "my _logo_.PNG");
  EXPECT_EQ(project->avatar->contentType, "image/png");
  EXPECT_EQ(project->avatar->bytes, bytes);

  auto sent = service.Requests("PUT", "/api/cli/projects/demo/avatar");
  ASSERT_EQ(sent.size(), 2u);
  const std::string prefix = "multipart/form-data; boundary=";
  std::string first = sent[0].Header("Content-Type"), second = sent[1].Header("Content-Type");
  // rfind(prefix, 0) == 0 tests for a prefix. The boundary must be more than 16 characters long
  // and differ between the two forms.
  EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
  EXPECT_GT(first.size(), prefix.size() + 16);
  EXPECT_NE(first, second) << "each form draws its own boundary";
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok-alice");
}

TEST_F(AvatarTest, ContentTypeFollowsTheLowerCasedExtension) {
  struct Case {
    std::string name;
    std::string contentType;
  };
  // Only the last extension counts, compared lower-cased. png, jpg, jpeg and webp map to image
  // types; gif and a name with no dot give "".
  for (const auto& c : {Case{"a.png", "image/png"}, Case{"a.JPG", "image/jpeg"}, Case{"a.b.jpeg", "image/jpeg"},
                        Case{"a.WebP", "image/webp"}, Case{"a.gif", ""}, Case{"png", ""}}) {
    EXPECT_EQ(AvatarContentType(c.name), c.contentType) << c.name;
  }
  // Both "\\" and "/" separate path parts.
  EXPECT_EQ(PathBaseName("C:\\art\\logo.png"), "logo.png");
  EXPECT_EQ(PathBaseName("art/logo.png"), "logo.png");
}

TEST_F(AvatarTest, AMissingFileFailsBeforeAnythingIsSent) {
  // A missing file fails with an error naming the path, and no request reaches the fake.
  Error err = client->UploadProjectAvatar(background, "demo", (dir / "missing.png").string());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("missing.png"), std::string::npos) << err.Message();
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(AvatarTest, DeletingTheAvatarClearsIt) {
  auto id = service.API().AddProject({.owner = "alice@example.com", .name = "demo"});
  ASSERT_FALSE(client->UploadProjectAvatar(background, id, writeFile("a.webp", "RIFF")));
  auto withAvatar = client->GetProject(background, id);
  ASSERT_TRUE(withAvatar);
  // Once uploaded, the project reports HasCustomAvatar and an AvatarURL. Deleting clears the
  // avatar the fake stored.
  EXPECT_TRUE(withAvatar->HasCustomAvatar);
  EXPECT_TRUE(withAvatar->AvatarURL.has_value());

  ASSERT_FALSE(client->DeleteProjectAvatar(background, id));
  EXPECT_FALSE(service.API().Project(id)->avatar);
}

}  // namespace
}  // namespace pelmora::client
