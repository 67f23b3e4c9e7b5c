// --verify: the published files fetched back through their public URLs by
// the real binary and compared with what it uploaded.
#include <signal.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "fakeservice/object_store.h"
#include "support/digests.h"
#include "support/files.h"
#include "support/process.h"

namespace pelmora::commandstest {
namespace {

using fakeservice::FaultAction;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::PartsDigest;
using testsupport::PatternBytes;
using testsupport::Sha256Hex;

// Registered for the project in SetUp and passed by every PublishSpec run, so uploads authenticate
// with it while the verification fetches must not.
constexpr const char* projectToken = "proj-token-1";
// 64 << 10 is 65536 bytes; used as both part size and single-upload limit, so any file larger than
// this goes up in parts.
constexpr std::int64_t partSize = 64 << 10;

// The bytes with the one in the middle changed, as the store serves them.
std::string corrupted(std::string bytes) {
  // Flips the lowest bit of the middle byte; for a 2048-byte string that is index 1024, so the
  // length stays the same and only the digest changes.
  bytes[bytes.size() / 2] ^= 0x01;
  return bytes;
}

class VerifyTest : public CommandTest {
 protected:
  // Every test starts logged in, with project "demo", its token, and a store that splits files
  // over 65536 bytes into parts.
  void SetUp() override {
    LogIn();
    projectID_ = AddProject("demo");
    service_.API().AddProjectToken(projectID_, projectToken);
    service_.Store().Configure({.partSize = partSize, .singleLimit = partSize});
  }

  // Clears the faults a test scripted on the service once it ends.
  void TearDown() override { service_.ClearFaults(); }

  // The base URL goes before the subcommand and the token and --verify after it; {"upload", ...}
  // becomes {binary, "--base-url", url, "upload", ..., "--token", "proj-token-1", "--verify"}.
  testsupport::ProcessSpec PublishSpec(std::vector<std::string> args) {
    args.insert(args.begin(), {PELMORA_BINARY, "--base-url", service_.BaseURL()});
    args.insert(args.end(), {"--token", projectToken, "--verify"});
    return {.args = args, .env = BinaryEnvironment()};
  }

  // Runs the built binary as a separate process and waits for it to end.
  testsupport::ProcessResult Publish(std::vector<std::string> args) {
    return testsupport::RunProcess(PublishSpec(std::move(args)));
  }

  // A package of three files; the large one goes up in four parts.
  std::vector<std::string> PackageArgs() {
    // Sizes are 10, 2048 and 196615 bytes; the big file is three full 65536-byte parts plus 7
    // bytes, hence four parts, and the total of 198673 bytes prints as 194.0 KB.
    return {"upload", "--version", "1.0.0", "--file", WriteFile("dist/app.zip", "zip bytes!"), "--file",
            WriteFile("dist/notes.txt", PatternBytes(2048, 1)), "--file", WriteFile("dist/big.bin", bigBytes_)};
  }

  // The session was submitted and never marked failed.
  void ExpectSessionPublished() {
    // Exactly one session is expected, since each test here publishes once.
    auto sessions = service_.API().Snapshot()["sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    auto session = service_.API().Session(sessions[0]["id"].get<std::string>());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->submitBodies.size(), 1u);
    // Verification failures may fail the run, but no status update may have marked the session
    // failed.
    for (const auto& update : session->statusHistory) EXPECT_NE(update.status, "failed");
  }

  std::string projectID_;
  // 3 * 65536 + 7 = 196615 bytes, which alone prints as 192.0 KB.
  const std::string bigBytes_ = PatternBytes(3 * partSize + 7, 2);
};

TEST_F(VerifyTest, APackageUploadFetchesEveryFileBackWithoutTheTokenAndSaysSo) {
  auto result = Publish(PackageArgs());
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("\nVerified 3 files (194.0 KB)\n"));

  // Only the public download paths for this version count; one GET per file is expected.
  auto fetched = service_.Requests("GET", "/api/downloads/demo/1.0.0/.*");
  ASSERT_EQ(fetched.size(), 3u);
  for (const auto& request : fetched) {
    EXPECT_EQ(request.status, 200) << request.path;
    // An empty header shows the fetch-back used no credentials, which is what makes it a check of
    // the public URLs.
    EXPECT_EQ(request.Header("authorization"), "") << "the public URL gets no token";
  }
}

TEST_F(VerifyTest, WithJSONTheCountsJoinTheResultAndTheLineGoesToStandardError) {
  auto args = PackageArgs();
  args.push_back("--json");
  auto result = Publish(args);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  auto json = nlohmann::json::parse(result.out);
  // The bytes total is 10 + 2048 + 196615 = 198673, matching the 194.0 KB line.
  EXPECT_EQ(json["verified"], nlohmann::json({{"files", 3}, {"bytes", 10 + 2048 + bigBytes_.size()}}));
  EXPECT_LT(result.out.find("\"verified\""), result.out.find("\"versionId\"")) << "keys in sorted order";
  // With --json the human line moves to standard error, keeping standard output parseable as JSON.
  EXPECT_THAT(result.err, HasSubstr("\nVerified 3 files (194.0 KB)\n"));
}

TEST_F(VerifyTest, ASiteDeployFetchesEachFileUnderTheSiteURL) {
  WriteFile("site/index.html", "<h1>home</h1>");
  // File names with a space and a '#' must be encoded in the fetch URL; a wrong encoding would
  // miss the file and fail the 200 check.
  WriteFile("site/assets/app v2.js", "console.log(1)");
  WriteFile("site/docs/big #1.bin", bigBytes_);
  auto result = Publish({"deploy-site", "--dir", (home_.Path() / "site").string(), "--version", "2024.1"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // 13 + 14 + 196615 = 196642 bytes, which prints as 192.0 KB.
  EXPECT_THAT(result.out, HasSubstr("\nVerified 3 files (192.0 KB)\n"));
  auto fetched = service_.Requests("GET", "/sites/demo/.*");
  ASSERT_EQ(fetched.size(), 3u);
  for (const auto& request : fetched) EXPECT_EQ(request.status, 200) << request.target;
}

TEST_F(VerifyTest, ProjectVersionCreateVerifiesAsTheLoggedInUser) {
  // Runs without --token, so both the upload and the verification go through the logged-in user.
  auto result = RunPelmora({"project", "version", "create", "demo", "--channel", "package", "--file",
                            WriteFile("big.bin", bigBytes_), "--version", "3.0", "--verify", "--json"},
                           BinaryEnvironment());
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json["verified"], nlohmann::json({{"files", 1}, {"bytes", bigBytes_.size()}}));
  // The count is printed as "1 files" without changing the noun.
  EXPECT_THAT(result.err, HasSubstr("Verified 1 files (192.0 KB)\n"));
}

TEST_F(VerifyTest, ABytePublishedWrongFailsNamingTheFileAndBothDigests) {
  const std::string smallBytes = PatternBytes(2048, 1);
  struct Case {
    std::string name;
    std::string uploaded;
    std::string published;
  };
  // A single-part file is compared by plain SHA-256, a multipart one by the parts digest at the
  // same part size, and each case expects both the published and the uploaded digests.
  const Case cases[] = {
      {"notes.txt", Sha256Hex(smallBytes), Sha256Hex(corrupted(smallBytes))},
      {"big.bin", PartsDigest(bigBytes_, partSize), PartsDigest(corrupted(bigBytes_), partSize)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store serves the named file with one byte altered while the stored upload stays as sent.
    service_.Store().CorruptServed(c.name);
    // The file name doubles as the version, so the two cases publish separate versions.
    auto result = Publish({"upload", "--version", c.name, "--file", WriteFile("dist/app.zip", "zip bytes!"),
                           "--file", WriteFile("dist/" + c.name, c.name == "big.bin" ? bigBytes_ : smallBytes)});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_THAT(result.err, HasSubstr(fmt::format("verification failed: {}: published SHA-256 {} differs from "
                                                  "uploaded {}\n",
                                                  c.name, c.published, c.uploaded)));
    // The version was already submitted before verification failed, and no Verified line follows.
    EXPECT_THAT(result.out, HasSubstr("submitted"));
    EXPECT_THAT(result.out, Not(HasSubstr("Verified")));
  }
}

TEST_F(VerifyTest, AFileThatCannotBeFetchedFailsTheRunButNotTheSession) {
  // Only this one file of version 5 answers 404; the other file is served normally.
  service_.Script({.method = "GET", .path = "/sites/demo/5/assets/app.js", .status = 404, .body = "gone"});
  WriteFile("site/index.html", "<h1>home</h1>");
  WriteFile("site/assets/app.js", "console.log(1)");
  auto result = Publish({"deploy-site", "--dir", (home_.Path() / "site").string(), "--version", "5"});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_THAT(result.err, HasSubstr("verification failed: assets/app.js: GET"));
  EXPECT_THAT(result.err, HasSubstr("/sites/demo/5/assets/app.js\": HTTP 404\n"));
  // A verification failure is reported as such, not as a failed deploy.
  EXPECT_THAT(result.err, Not(HasSubstr("Site deploy failed")));
  // The session stays submitted and unfailed although the run exits with 1.
  ExpectSessionPublished();
}

TEST_F(VerifyTest, AnAnswerThatCannotBeTheFileFailsWithoutReadingOn) {
  struct Case {
    std::string version;
    int status;
    std::string body;
    std::string failure;
  };
  // A 1 MiB body for a 10-byte upload, a 3-byte body, and an HTTP 503; each must fail with the URL
  // and the reason.
  const Case cases[] = {
      {"1", 200, std::string(1 << 20, 'x'), "\": longer than the 10 bytes uploaded\n"},
      {"2", 200, "zip", "\": 3 bytes, 10 were uploaded\n"},
      {"3", 503, "busy", "\": HTTP 503\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    service_.Script({.method = "GET", .path = "/api/downloads/demo/" + c.version + "/app.zip", .status = c.status,
                     .body = c.body});
    auto result = Publish({"upload", "--version", c.version, "--file", WriteFile("app.zip", "zip bytes!")});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_THAT(result.err, HasSubstr("verification failed: app.zip: GET \"" + service_.BaseURL() +
                                      "/api/downloads/demo/" + c.version + "/app.zip" + c.failure));
  }
}

TEST_F(VerifyTest, APartSentTwiceIsKnownByTheBytesOfItsLastAttempt) {
  // The second part's first PUT is cut off mid-body, forcing a retry of that part.
  service_.Store().ScriptPut({.part = 2, .action = fakeservice::PutFaultAction::DropMidBody});
  auto result = Publish(PackageArgs());
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("\nVerified 3 files (194.0 KB)\n"));
  // One PUT each for the two small files, four for the big one, plus the retried part gives 7;
  // verification still passes, so the retried bytes are what is compared.
  EXPECT_EQ(service_.Store().Puts().size(), 7u) << "one part went twice";
}

TEST_F(VerifyTest, AnInterruptWhileFetchingEndsTheRunAtOnceAndLeavesTheVersionPublished) {
  // Every download GET is held open, so the binary is stuck in verification when the signal
  // arrives.
  service_.Script({.method = "GET", .path = "/api/downloads/.*", .action = FaultAction::Stall, .times = -1});
  testsupport::Process process(PublishSpec(PackageArgs()));
  // Waits until a fetch is actually stalled, so the interrupt lands during verification and not
  // during the upload.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return service_.StalledNow() > 0; }));
  process.Signal(SIGINT);
  auto result = process.Wait();
  // The process must end by itself after SIGINT rather than being cut off by the wait's timeout.
  ASSERT_FALSE(result.timedOut) << "pelmora did not end after the interrupt";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("[pelmora] Interrupted (interrupt)\n"));
  // The interrupt ends the run but leaves the already submitted version published and unfailed.
  ExpectSessionPublished();
}

}  // namespace
}  // namespace pelmora::commandstest
