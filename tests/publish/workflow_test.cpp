// Runs the publishing workflows in-process through the real API client
// against the fake service, for the outcomes the binary tests leave out.
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/client.h"
#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "logging/logger.h"
#include "publish/package.h"
#include "publish/site.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using fakeservice::Fault;
using fakeservice::FaultAction;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Token attached to the seeded project in SetUp. `api_` authenticates with it, so the
// APISessionClient runs below use project-scoped session calls.
const char* const projectToken = "proj-token-1";

// Fails the "uploading" updates that carry progress, as a status endpoint
// that breaks down in the middle of a transfer would.
class FailingProgressClient : public publish::APISessionClient {
 public:
  using APISessionClient::APISessionClient;
  // Only an "uploading" update whose progress is above zero fails. `value_or(0)` lets an
  // "uploading" update without progress through, along with every other status, so the session
  // still records the first "uploading" entry and the later "failed" one.
  sdkerrors::Error UpdateStatus(const ctx::Context& context, const std::string& sessionID, const std::string& status,
                                std::optional<std::int64_t> progress,
                                std::optional<std::string> errorMessage) override {
    if (status == "uploading" && progress.value_or(0) > 0) return sdkerrors::New("status endpoint went away");
    return APISessionClient::UpdateStatus(context, sessionID, status, progress, std::move(errorMessage));
  }
};

// Each test gets a fresh fake service seeded with one user, one project named "demo" owned by that
// user, and a project token. It also gets its own temporary folder and output stream.
class WorkflowTest : public ::testing::Test {
 protected:
  // The project must exist before a token can be attached to `projectID_`. The client is built
  // last, from the service's own base URL.
  void SetUp() override {
    service_.API().AddUser("dev@example.com", "Dev", "user-token-1");
    fakeservice::ProjectSeed seed;
    seed.owner = "dev@example.com";
    seed.name = "demo";
    projectID_ = service_.API().AddProject(seed);
    service_.API().AddProjectToken(projectID_, projectToken);
    api_ = client::New(service_.BaseURL(), projectToken);
  }
  // Writes a file under the temporary folder and returns its full path as a string, the form the
  // workflows' file lists take.
  std::string Write(const std::string& relative, const std::string& content) {
    return dir_.Write(relative, content).string();
  }

  // Scripts a reply for a submit POST of any session, since `[^/]+` in the path pattern matches
  // any session ID. CapturingClientKeepsTheLastSuccessfulSubmit queues three of these and expects
  // successive submits to get them in the order queued.
  void ReplyToSubmit(int status, std::string body) {
    service_.Script(Fault{.method = "POST", .path = "/api/sessions/[^/]+/submit", .action = FaultAction::Reply,
                          .status = status, .body = std::move(body), .contentType = "application/json"});
  }

  // Returns the one session the run created. The count check records a non-fatal failure when the
  // snapshot holds another number of sessions, and `at(0)` throws when it holds none.
  fakeservice::StoredSession OnlySession() {
    auto sessions = service_.API().Snapshot()["sessions"];
    EXPECT_EQ(sessions.size(), 1u);
    return *service_.API().Session(sessions.at(0)["id"].get<std::string>());
  }

  // Runs a package upload with no logger and non-TTY output into `out_`. It passes concurrency 0,
  // which the successful run in PrintsEscapedLinksAndBuildsMissingDownloadURLs accepts.
  sdkerrors::Error RunPackage(publish::SessionClient& client, const std::vector<std::string>& files,
                              const std::string& version, const std::string& baseURL = "") {
    publish::PackageService service{.Client = client, .Logger = nullptr, .Stdout = out_, .IsTTY = false, .BaseURL = baseURL};
    return service.Run({}, 0, files, version, "", "");
  }

  // Splits everything the workflow printed into lines without their newline characters.
  std::vector<std::string> OutputLines() {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fakeservice::FakeService service_;
  std::string projectID_;
  std::shared_ptr<client::Client> api_;
  testsupport::TempDir dir_;
  std::ostringstream out_;
};

// A download_url of only spaces counts as missing, so the workflow builds one from the base URL; a
// non-blank one is printed as given.
TEST_F(WorkflowTest, PrintsEscapedLinksAndBuildsMissingDownloadURLs) {
  publish::APISessionClient sessions(*api_);
  auto a = Write("a b.zip", "aaa");
  auto c = Write("c.zip", "ccc");
  ReplyToSubmit(200, R"({"version_id":"ver_9","project_slug":"my proj","artifacts":[
      {"id":"1","filename":"a b.zip","download_url":"   "},
      {"id":"2","filename":"c.zip","download_url":"https://cdn.example/c.zip"}]})");

  ASSERT_FALSE(RunPackage(sessions, {a, c}, "1.0/beta x", "https://pelmora.example//"));
  auto lines = OutputLines();
  // Only the last four lines are asserted; earlier output is not checked here.
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_THAT(tail, ElementsAre("[pelmora] \u2705 Version 1.0/beta x submitted. ID: ver_9",
                                "[pelmora] Version page: https://pelmora.example/projects/my proj/package/versions/"
                                "1.0%2Fbeta%20x",
                                "[pelmora] Download URL: https://pelmora.example/api/downloads/my%20proj/"
                                "1.0%2Fbeta%20x/a%20b.zip",
                                "[pelmora] Download URL: https://cdn.example/c.zip"));
}

// With `times = -1` every status PATCH gets 503. Both the first status update and the later
// attempt to mark the session failed are refused, and the message joins the two errors with a
// newline.
TEST_F(WorkflowTest, ReportsBothErrorsWhenTheSessionCannotBeMarkedFailed) {
  publish::APISessionClient sessions(*api_);
  auto file = Write("app.zip", "bytes");
  service_.Script(Fault{.method = "PATCH", .path = "/api/sessions/[^/]+/status", .action = FaultAction::Reply,
                        .status = 503, .body = "status store down", .times = -1});

  auto err = RunPackage(sessions, {file}, "1.0");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Pelmora API error 503: status store down\n"
            "Failed to update upload status: Pelmora API error 503: status store down");
  // Although both parts came from 503 replies, Find reaches no APIError in the combined error.
  EXPECT_EQ(err.Find<client::APIError>(), nullptr) << "the workflow error is reported, not wrapped";
  // The run stopped at the first status update, so no upload URL was ever requested.
  EXPECT_THAT(service_.Requests("POST", ".*/upload-url"), IsEmpty());
}

TEST_F(WorkflowTest, AFailedProgressUpdateStopsTheRunBeforeSubmit) {
  // The first "uploading" update without progress passes. The first one carrying progress fails,
  // so the run stops before submit and marks the session failed with that error's text.
  FailingProgressClient sessions(*api_);
  auto file = Write("app.zip", std::string(5000, 'x'));

  auto err = RunPackage(sessions, {file}, "1.0");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "status endpoint went away");
  auto session = OnlySession();
  EXPECT_THAT(session.submitBodies, IsEmpty());
  ASSERT_EQ(session.statusHistory.size(), 2u);
  EXPECT_EQ(session.statusHistory[0].status, "uploading");
  EXPECT_EQ(session.statusHistory[1].status, "failed");
  EXPECT_EQ(session.statusHistory[1].errorMessage.value_or(""), "status endpoint went away");
}

// StartThread is replaced by a factory that throws the way std::thread does when the system cannot
// make a thread. The run must turn that into an error, mark the session failed and log the
// failure.
TEST_F(WorkflowTest, AStatusReporterThatCannotStartFailsTheRunAndMarksTheSessionFailed) {
  publish::APISessionClient sessions(*api_);
  auto file = Write("app.zip", "bytes");
  // The log is kept under a "home" folder inside the temporary folder, so it is removed with the
  // test.
  auto logger = logging::New("upload", (dir_ / "home").string(), false);
  ASSERT_TRUE(logger) << logger.error().Message();
  publish::PackageService service{.Client = sessions,
                                  .Logger = &*logger,
                                  .Stdout = out_,
                                  .IsTTY = false,
                                  .BaseURL = "",
                                  .StartThread = [](std::function<void()>) -> std::thread {
                                    throw std::system_error(
                                        std::make_error_code(std::errc::resource_unavailable_try_again));
                                  }};

  auto err = service.Run({}, 0, {file}, "1.0", "", "");
  // The text after the colon is the standard error-code message for
  // resource_unavailable_try_again.
  const std::string refused = "cannot start the status reporter thread: Resource temporarily unavailable";
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), refused);
  auto session = OnlySession();
  // The first entry is not checked here; the second is the failure carrying the same text as the
  // returned error.
  ASSERT_EQ(session.statusHistory.size(), 2u);
  EXPECT_EQ(session.statusHistory[1].status, "failed");
  EXPECT_EQ(session.statusHistory[1].errorMessage.value_or(""), refused);
  EXPECT_THAT(service_.Requests("POST", ".*/upload-url"), IsEmpty()) << "no file was sent";
  // The log is closed before it is read back, so the "Upload failed" line can be found in the
  // file.
  ASSERT_FALSE(logger->Close());
  EXPECT_THAT(testsupport::ReadFile(logger->LogPath()), HasSubstr("[pelmora] Upload failed: " + refused + "\n"));
}

// Both 9 and -1 are rejected before any request is made, with a fresh PackageService for each
// value.
TEST_F(WorkflowTest, RefusesConcurrencyOutsideOneToEight) {
  publish::APISessionClient sessions(*api_);
  auto file = Write("app.zip", "x");
  for (int concurrency : {9, -1}) {
    publish::PackageService service{.Client = sessions, .Logger = nullptr, .Stdout = out_, .IsTTY = false, .BaseURL = ""};
    auto err = service.Run({}, concurrency, {file}, "1.0", "", "");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "upload concurrency must be between 1 and 8");
  }
  EXPECT_THAT(service_.Requests(), IsEmpty());
}

// A site_url of only a space, a tab and a space counts as absent, so the success line is the last
// one printed and no address line follows it.
TEST_F(WorkflowTest, SiteWithoutAnAddressPrintsNoAddressLine) {
  publish::APISessionClient sessions(*api_);
  Write("site/index.html", "<h1>home</h1>");
  ReplyToSubmit(200, R"({"version_id":"ver_5","site_url":" \t "})");
  std::ostringstream err;
  publish::SiteService service{.Client = sessions, .Logger = nullptr, .Stdout = out_, .Stderr = err, .IsTTY = false};

  ASSERT_FALSE(service.Run({}, 2, (dir_ / "site").string(), "7", "", ""));
  EXPECT_EQ(err.str(), "") << "the root has an index.html";
  EXPECT_EQ(OutputLines().back(), "[pelmora] \u2705 Site deployed. Version ID: ver_5");
}

// A 409 on submit keeps an APIError with that status reachable through Find. The session's third
// status entry is "failed", carrying the run's full message.
TEST_F(WorkflowTest, SiteSubmitFailureMarksTheSessionFailed) {
  publish::APISessionClient sessions(*api_);
  Write("site/index.html", "<h1>home</h1>");
  ReplyToSubmit(409, R"({"error":{"code":"VERSION_EXISTS","message":"exists"}})");
  std::ostringstream err;
  publish::SiteService service{.Client = sessions, .Logger = nullptr, .Stdout = out_, .Stderr = err, .IsTTY = false};

  auto runErr = service.Run({}, 0, (dir_ / "site").string(), "7", "", "");
  ASSERT_TRUE(runErr);
  ASSERT_NE(runErr.Find<client::APIError>(), nullptr);
  EXPECT_EQ(runErr.Find<client::APIError>()->StatusCode, 409);
  auto session = OnlySession();
  ASSERT_EQ(session.statusHistory.size(), 3u);
  EXPECT_EQ(session.statusHistory[2].status, "failed");
  EXPECT_EQ(session.statusHistory[2].errorMessage.value_or(""), runErr.Message());
}

// UserSessionClient, with the user's token and project "demo", creates sessions under
// /api/cli/projects/demo/sessions instead of /api/sessions. Result() keeps only the last
// successful submit: the failed one leaves it empty, and both Submit and SubmitSite replace it.
TEST_F(WorkflowTest, CapturingClientKeepsTheLastSuccessfulSubmit) {
  auto userAPI = client::New(service_.BaseURL(), "user-token-1");
  publish::UserSessionClient capturing(*userAPI, "demo");
  auto session = capturing.CreateSession({}, "package");
  ASSERT_TRUE(session.ok()) << session.error().Message();
  EXPECT_THAT(service_.Requests("POST", "/api/cli/projects/demo/sessions"), ::testing::SizeIs(1));
  EXPECT_THAT(service_.Requests("POST", "/api/sessions"), IsEmpty());

  // These three replies answer the three submits below, in order: the 500 first, then ver_1, then
  // ver_2.
  ReplyToSubmit(500, R"({"error":{"code":"INTERNAL","message":"try later"}})");
  ReplyToSubmit(200, R"({"version_id":"ver_1","project_slug":"demo"})");
  ReplyToSubmit(200, R"({"version_id":"ver_2","project_slug":"demo"})");

  EXPECT_FALSE(capturing.Submit({}, session->SessionID, "1", "", {}).ok());
  EXPECT_EQ(capturing.Result().VersionID, "");
  ASSERT_TRUE(capturing.Submit({}, session->SessionID, "1", "", {}).ok());
  EXPECT_EQ(capturing.Result().VersionID, "ver_1");
  auto second = capturing.SubmitSite({}, session->SessionID, "1", "", 0, {});
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(capturing.Result().VersionID, "ver_2");
}

}  // namespace
}  // namespace pelmora
