/*
 * Exercises the single-part upload path and its helpers: the retry delay and retry classification,
 * the progress and range readers, and uploadTaskPart against scripted faults in the fake store and
 * the signing service. PartTest writes a pattern file three parts and 100 bytes long. sendPart
 * opens that file for each call, works out the part's offset from the task's part size, and calls
 * uploadTaskPart. Progress reports and log lines pile up in reports_ and logged_ for the test to
 * inspect. Faults are scripted before the call, and the change in the counts of "parts" actions
 * and PUTs then shows how many attempts were made.
 */
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/actions.h"
#include "transfer/part.h"
#include "transfer/put.h"
#include "sdkerrors/values.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "transfer_fixture.h"

namespace pelmora::transfertest {
namespace {

using client::Duration;
using fakeservice::ActionFault;
using fakeservice::PutFault;
using fakeservice::PutFaultAction;
using testsupport::PatternBytes;
using testsupport::TempDir;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// One call of the progress callback, holding the bytes reported and the phase name; the defaulted
// == lets whole vectors of reports be compared with EXPECT_EQ.
struct report {
  std::int64_t bytes;
  std::string phase;
  bool operator==(const report&) const = default;
};

class PartTest : public TransferTest {
 protected:
  // content_ must be declared before path_, because members initialize in declaration order and
  // path_ is the file written from content_.
  PartTest() : content_(PatternBytes(3 * testPartSize + 100)), path_(writeFile("app.zip", content_)) {}

  // Each call opens a fresh handle, so parts never share a file position. The offset is PartSize *
  // (part - 1): part 2 with part size P starts at byte P. The length is passed separately so that
  // a short last part or an empty part can be sent. reports_ and logged_ are not cleared here, so
  // callers clear them between cases.
  sdkerrors::Result<std::string> sendPart(const transfer::Settings& settings, const transfer::UploadTask& task, int part,
                                          std::int64_t length, const ctx::Context& ctx = {}) {
    auto file = platform::File::OpenRead(path_);
    std::int64_t offset = task.PartSize * (part - 1);
    return transfer::uploadTaskPart(
        *client_, settings, ctx, sessionID_, task, part, **file, offset, length, "application/zip",
        [this](std::int64_t bytes, const std::string& phase) { reports_.push_back({bytes, phase}); },
        [this](const std::string& line) { logged_.push_back(line); });
  }

  // Keeps the reports of one phase in their original order, so a test can check for, say, exactly
  // one "retrying" report.
  std::vector<report> reportsOf(const std::string& phase) const {
    std::vector<report> matching;
    for (const auto& r : reports_) {
      if (r.phase == phase) matching.push_back(r);
    }
    return matching;
  }

  std::string content_;
  std::string path_;
  std::vector<report> reports_;
  std::vector<std::string> logged_;
};

// The floor for attempt n is 500ms * 2^(n-1): 1 gives 500ms, 2 gives 1s, 4 gives 4s and 30 gives
// 500ms * 2^29. Attempts 65 and 100 must give a delay below 150ms, so a shift that large leaves
// only the jitter. Each band is drawn 50 times because the jitter is random, and every draw must
// stay below floor + 150ms.
TEST(RetryDelayTest, DoublesFromHalfASecondWithJitterBelow150ms) {
  struct band {
    int attempt;
    Duration low;
  };
  for (const band& b : {band{1, 500ms}, band{2, 1s}, band{3, 2s}, band{4, 4s}, band{30, Duration(500ms) * (1LL << 29)},
                        band{65, 0ms}, band{100, 0ms}}) {
    SCOPED_TRACE(b.attempt);
    for (int draw = 0; draw < 50; ++draw) {
      Duration delay = transfer::retryDelay(b.attempt);
      EXPECT_GE(delay, b.low);
      EXPECT_LT(delay, b.low + 150ms);
    }
  }
}

// Transport failures and interruptions are retried. API errors are retried for 429, 500 and 503,
// and for code UPLOAD_BUSY under 409 or 400, even when wrapped. The code match is case-sensitive,
// so 404 "upload_busy" is not retried, and any other 4xx is not retried either.
TEST(RetryUploadAPITest, RetriesTransportFailuresBusyAndServerErrors) {
  struct rule {
    sdkerrors::Error err;
    bool retry;
  };
  auto api = [](int status, std::string code) {
    return sdkerrors::Make<client::APIError>(status, std::move(code), "body");
  };
  const rule rules[] = {
      {sdkerrors::New("connection refused"), true},
      {sdkerrors::Make<sdkerrors::InterruptedError>("interrupt"), true},
      {api(429, ""), true},
      {api(500, ""), true},
      {api(503, "ANY"), true},
      {api(409, "UPLOAD_BUSY"), true},
      {api(400, "UPLOAD_BUSY"), true},
      {sdkerrors::Wrapf(api(409, "UPLOAD_BUSY"), "parts: {}", "busy"), true},
      {api(409, "CONFLICT"), false},
      {api(400, ""), false},
      {api(404, "upload_busy"), false},
  };
  for (const auto& r : rules) {
    EXPECT_EQ(transfer::retryUploadAPI(r.err), r.retry) << r.err.Message();
  }
}

// Reads bytes 2 to 7 of a 10-byte file through a 4-byte buffer. The reads return 4 and then 2,
// giving reports at 4 and 6. The final zero-byte read adds no report, so exactly two reports are
// expected.
TEST(ProgressReaderTest, CountsEveryReadAndStartsOverOnRewind) {
  TempDir dir;
  std::string bytes = PatternBytes(10);
  std::ofstream(dir.Path() / "f", std::ios::binary) << bytes;
  auto file = platform::File::OpenRead((dir.Path() / "f").string());
  ASSERT_TRUE(file);
  transfer::FileRangeReader range(**file, 2, 6);
  std::vector<transfer::UploadProgress> seen;
  transfer::ProgressReader reader(range, 6, [&](const transfer::UploadProgress& p) { seen.push_back(p); });

  char buffer[4];
  std::string read;
  for (;;) {
    auto n = reader.Read(buffer, sizeof buffer);
    ASSERT_TRUE(n) << n.error().Message();
    if (*n == 0) break;
    read.append(buffer, *n);
  }
  EXPECT_EQ(read, bytes.substr(2, 6));
  ASSERT_EQ(seen.size(), 2u) << "no report for the read at the end";
  EXPECT_EQ(seen[0].UploadedBytes, 4);
  EXPECT_EQ(seen[1].UploadedBytes, 6);
  EXPECT_EQ(seen[1].TotalBytes, 6);
  EXPECT_EQ(seen[1].Phase, "");

  // A falsy result means Rewind succeeded. It reports 0 uploaded bytes, and the next read starts
  // again at offset 2.
  ASSERT_FALSE(reader.Rewind());
  EXPECT_EQ(seen.back().UploadedBytes, 0);
  auto again = reader.Read(buffer, sizeof buffer);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::string(buffer, *again), bytes.substr(2, 4));
}

// Asks for 5 bytes from offset 1 of a 3-byte file. The first read returns the 2 bytes that exist.
// The next read must fail instead of returning 0, so a truncated file is never taken for a
// finished range.
TEST(ProgressReaderTest, FileShorterThanTheRangeIsAnError) {
  TempDir dir;
  std::ofstream(dir.Path() / "f", std::ios::binary) << "abc";
  auto file = platform::File::OpenRead((dir.Path() / "f").string());
  ASSERT_TRUE(file);
  transfer::FileRangeReader range(**file, 1, 5);
  char buffer[8];
  auto first = range.Read(buffer, sizeof buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 2u);
  EXPECT_FALSE(range.Read(buffer, sizeof buffer));
}

// Part 2 of a multipart task. The PUT carries an explicit Content-Length with no chunked encoding,
// the given content type, no Authorization header and partNumber=2. The last progress report is
// the full part length in the "uploading" phase.
TEST_F(PartTest, SendsTheRangeWithItsLengthAndContentTypeAndNoToken) {
  auto task = OpenTask(static_cast<std::int64_t>(content_.size()));
  ASSERT_EQ(task.Mode, "multipart");
  auto etag = sendPart(settings_, task, 2, testPartSize);
  ASSERT_TRUE(etag) << etag.error().Message();

  auto stored = service_.Store().Task(task.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*etag, stored->etags.at(2)) << "the store's ETag without its quotes";
  EXPECT_EQ(stored->partSizes.at(2), testPartSize);

  auto puts = Puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("Content-Length"), std::to_string(testPartSize));
  EXPECT_EQ(puts[0].Header("Content-Type"), "application/zip");
  EXPECT_EQ(puts[0].Header("Transfer-Encoding"), "");
  EXPECT_EQ(puts[0].Header("Authorization"), "");
  EXPECT_EQ(puts[0].Query("partNumber"), "2");

  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back(), (report{testPartSize, "uploading"}));
  EXPECT_TRUE(reportsOf("retrying").empty());
}

// A zero-byte file opens a single-mode task. Its PUT still states Content-Length 0 rather than
// falling back to chunked encoding, and the ETag the store returns is passed back.
TEST_F(PartTest, EmptyPartGoesWithoutBody) {
  path_ = writeFile("empty.zip", "");
  auto task = OpenTask(0);
  ASSERT_EQ(task.Mode, "single");
  auto etag = sendPart(settings_, task, 1, 0);
  ASSERT_TRUE(etag) << etag.error().Message();
  EXPECT_EQ(*etag, "d41d8cd98f00b204e9800998ecf8427e");
  auto puts = Puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("Content-Length"), "0");
  EXPECT_EQ(puts[0].Header("Transfer-Encoding"), "");
}

// One scripted answer to the first PUT of part 1, and what the part ends with.
struct putCase {
  std::string name;
  PutFault fault;
  std::string cause;  // the start of what the log hears about the first attempt
  std::string error;  // "" when the part succeeds on the next attempt
  // How many times the part was signed: 2 when the retry succeeds, 1 when the first answer ends
  // the part.
  int attempts;
};

// Each case scripts one bad answer to part 1's first PUT. Retryable answers are 429, 502, 503,
// 504, a 500 with an empty body, expired URLs or tokens, clock skew and a body dropped midway;
// these give one "retrying" report and succeed on attempt 2. An expired URL is recognised from the
// message in any letter case, even past 20000 characters, and is logged as RequestExpired. A 400,
// a 403 AccessDenied, a 501, a 505 or a missing ETag fails at once.
TEST_F(PartTest, ClassifiesStoreAnswers) {
  auto reply = [](int status, std::string code = "", std::string message = "") {
    return PutFault{.part = 1, .action = PutFaultAction::Reply, .status = status, .code = code, .message = message};
  };
  const std::vector<putCase> cases = {
      {"500 with empty body", reply(500), "HTTP 500 ()", "", 2},
      {"429", reply(429, "SlowDown", "Reduce your request rate."), "HTTP 429 (SlowDown)", "", 2},
      {"502", reply(502), "HTTP 502 ()", "", 2},
      {"503", reply(503, "ServiceUnavailable", "busy"), "HTTP 503 (ServiceUnavailable)", "", 2},
      {"504", reply(504), "HTTP 504 ()", "", 2},
      {"expired signature", fakeservice::ExpiredURLFault(), "HTTP 403 (RequestExpired)", "", 2},
      {"expired, in any letter case", reply(403, "AccessDenied", "URL EXPIRED"), "HTTP 403 (RequestExpired)", "", 2},
      {"expired, long document", reply(403, "AccessDenied", "Request has expired" + std::string(20000, '.')),
       "HTTP 403 (RequestExpired)", "", 2},
      {"expired token", reply(403, "ExpiredToken"), "HTTP 403 (ExpiredToken)", "", 2},
      {"clock skew", reply(403, "RequestTimeTooSkewed"), "HTTP 403 (RequestTimeTooSkewed)", "", 2},
      {"dropped mid-body", PutFault{.part = 1, .action = PutFaultAction::DropMidBody}, "R2 transfer interrupted: ",
       "", 2},
      {"access denied", reply(403, "AccessDenied", "Access Denied"), "HTTP 403 (AccessDenied)",
       "R2 part 1 rejected: HTTP 403 (AccessDenied)", 1},
      {"501 with empty body", reply(501), "HTTP 501 ()", "R2 part 1 rejected: HTTP 501 ()", 1},
      {"505", reply(505, "HTTPVersionNotSupported"), "HTTP 505 (HTTPVersionNotSupported)",
       "R2 part 1 rejected: HTTP 505 (HTTPVersionNotSupported)", 1},
      {"400", reply(400, "InvalidArgument", "bad"), "HTTP 400 (InvalidArgument)",
       "R2 part 1 rejected: HTTP 400 (InvalidArgument)", 1},
      {"no ETag", PutFault{.part = 1, .action = PutFaultAction::OmitETag}, "R2 did not return an ETag",
       "R2 did not return an ETag", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole loop, so collected output is reset and a fresh task is
    // opened for each case.
    reports_.clear();
    logged_.clear();
    auto task = OpenTask(static_cast<std::int64_t>(content_.size()));
    // Earlier cases have already signed parts, so attempts are counted from this baseline.
    size_t signedBefore = Actions("parts").size();
    service_.Store().ScriptPut(c.fault);
    auto etag = sendPart(settings_, task, 1, testPartSize);
    if (c.error.empty()) {
      EXPECT_TRUE(etag) << etag.error().Message();
      if (etag) {
        EXPECT_EQ(*etag, service_.Store().Task(task.ID)->etags.at(1));
      }
      // The retry restarts the part's progress, so the single "retrying" report carries 0 bytes.
      EXPECT_EQ(reportsOf("retrying"), std::vector<report>{(report{0, "retrying"})});
    } else {
      // An unexpected success compares "" with the expected error, so the case fails and prints
      // the mismatch.
      EXPECT_EQ(etag ? "" : etag.error().Message(), c.error);
    }
    EXPECT_EQ(Actions("parts").size() - signedBefore, static_cast<size_t>(c.attempts)) << "each attempt signs a new URL";
    // Only failed attempts are logged. "of 4" shows the default settings allow four attempts.
    ASSERT_EQ(logged_.size(), 1u) << "only the first attempt failed";
    EXPECT_THAT(logged_[0], StartsWith("R2 part 1 attempt 1 of 4 failed: " + c.cause));
  }
}

// In single mode a missing ETag is accepted and returned as an empty string, while the multipart
// "no ETag" case above fails.
TEST_F(PartTest, SingleModeAcceptsAMissingETag) {
  auto task = OpenTask(100);
  ASSERT_EQ(task.Mode, "single");
  service_.Store().ScriptPut({.action = PutFaultAction::OmitETag});
  auto etag = sendPart(settings_, task, 1, 100);
  ASSERT_TRUE(etag) << etag.error().Message();
  EXPECT_EQ(*etag, "");
}

// Four 503s use up all four attempts. There are three pauses, between attempts only, with floors
// of 500ms, 1s and 2s and jitter below 150ms, the same as retryDelay gives for attempts 1 to 3.
// Each attempt signs anew, hence four "parts" actions.
TEST_F(PartTest, GivesUpAfterEveryAttemptFailedWithGrowingPauses) {
  auto task = OpenTask(static_cast<std::int64_t>(content_.size()));
  service_.Store().ScriptPut({.action = PutFaultAction::Reply, .status = 503, .times = 4});
  auto etag = sendPart(settings_, task, 3, testPartSize);
  ASSERT_FALSE(etag);
  EXPECT_EQ(etag.error().Message(), "R2 part 3 failed after 4 attempts: HTTP 503 ()");
  EXPECT_THAT(logged_, ElementsAre("R2 part 3 attempt 1 of 4 failed: HTTP 503 ()",
                                   "R2 part 3 attempt 2 of 4 failed: HTTP 503 ()",
                                   "R2 part 3 attempt 3 of 4 failed: HTTP 503 ()",
                                   "R2 part 3 attempt 4 of 4 failed: HTTP 503 ()"));

  auto sleeps = Sleeps();
  ASSERT_EQ(sleeps.size(), 3u);
  const Duration floors[] = {500ms, 1000ms, 2000ms};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(sleeps[i], floors[i]);
    EXPECT_LT(sleeps[i], floors[i] + 150ms);
  }
  EXPECT_EQ(reportsOf("retrying").size(), 3u);
  EXPECT_EQ(Actions("parts").size(), 4u);
}

TEST_F(PartTest, ExpiredURLsAreRefusedByTheStoreAndRetried) {
  // A URL lifetime of -1s makes every signed URL already expired, so each of the four PUTs is
  // refused with RequestExpired.
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = testPartSize, .urlLifetime = -1s});
  auto task = OpenTask(static_cast<std::int64_t>(content_.size()));
  auto etag = sendPart(settings_, task, 1, testPartSize);
  ASSERT_FALSE(etag);
  EXPECT_EQ(etag.error().Message(), "R2 part 1 failed after 4 attempts: HTTP 403 (RequestExpired)");
  EXPECT_EQ(Puts().size(), 4u);
}

// A change to the reply of "parts", and what the part ends with.
struct signCase {
  std::string name;
  ActionFault fault;
  // Compared as a prefix of the error message; empty when the part succeeds.
  std::string error;
  int attempts;
  // PUTs that reached the store; 0 when signing fails or the URL is unusable.
  size_t puts;
};

// withURLs replaces the signing reply's parts list with one entry per given URL, each numbered 1,
// so an empty list and a list of two URLs both fail as a missing URL. A 409 busy or a 500 is
// retried once and succeeds. A 400, a URL that cannot be parsed, or a non-http scheme ends the
// part at the first signing with no PUT.
TEST_F(PartTest, HandlesSigningAnswers) {
  auto withURLs = [](nlohmann::json urls, int times = 1) {
    return ActionFault{.action = "parts",
                       .edit =
                           [urls](nlohmann::json& reply) {
                             nlohmann::json parts = nlohmann::json::array();
                             for (const auto& url : urls) parts.push_back({{"part_number", 1}, {"url", url}});
                             reply["parts"] = parts;
                           },
                       .times = times};
  };
  const std::vector<signCase> cases = {
      {"busy once", ActionFault{.action = "parts", .status = 409, .code = "UPLOAD_BUSY"}, "", 2, 1},
      {"server error once", ActionFault{.action = "parts", .status = 500, .code = "INTERNAL"}, "", 2, 1},
      {"refused", ActionFault{.action = "parts", .status = 400, .code = "BAD_PART"}, "Pelmora API error 400: ", 1, 0},
      {"no URL", withURLs(nlohmann::json::array()), "missing signed part URL", 1, 0},
      {"two URLs", withURLs({"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}), "missing signed part URL", 1, 0},
      // Another attempt cannot mend what the URL lacks.
      {"unusable URL", withURLs({"http://[::1"}), "R2 part 1 not sent: invalid R2 upload URL", 1, 0},
      {"unsupported scheme", withURLs({"ftp://127.0.0.1/a"}), "R2 part 1 not sent: invalid R2 upload URL", 1, 0},
      {"tampered signature",
       ActionFault{.action = "parts",
                   .edit = [](nlohmann::json& reply) {
                     std::string url = reply["parts"][0]["url"];
                     // Inserts "00" right after "X-Signature=" (12 characters). The store then
                     // answers 403 SignatureDoesNotMatch, which is not retried.
                     url.insert(url.find("X-Signature=") + 12, "00");
                     reply["parts"][0]["url"] = url;
                   }},
       "R2 part 1 rejected: HTTP 403 (SignatureDoesNotMatch)", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = OpenTask(static_cast<std::int64_t>(content_.size()));
    size_t signedBefore = Actions("parts").size();
    size_t putsBefore = Puts().size();
    service_.Store().ScriptAction(c.fault);
    auto etag = sendPart(settings_, task, 1, testPartSize);
    if (c.error.empty()) {
      EXPECT_TRUE(etag) << etag.error().Message();
    } else {
      // Only a prefix is compared, because API error messages go on with reply details.
      EXPECT_EQ(etag ? "" : etag.error().Message().substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(Actions("parts").size() - signedBefore, static_cast<size_t>(c.attempts));
    EXPECT_EQ(Puts().size() - putsBefore, c.puts);
  }
}

// All four signings answer busy. The final error still carries the APIError with its status and
// code, and no PUT is ever made.
TEST_F(PartTest, BusyOnEveryAttemptReturnsTheAPIError) {
  auto task = OpenTask(static_cast<std::int64_t>(content_.size()));
  service_.Store().ScriptAction({.action = "parts", .status = 409, .code = "UPLOAD_BUSY", .times = 4});
  auto etag = sendPart(settings_, task, 1, testPartSize);
  ASSERT_FALSE(etag);
  const auto* apiError = etag.error().Find<client::APIError>();
  ASSERT_NE(apiError, nullptr) << etag.error().Message();
  EXPECT_EQ(apiError->StatusCode, 409);
  EXPECT_EQ(apiError->Code, "UPLOAD_BUSY");
  EXPECT_EQ(Actions("parts").size(), 4u);
  EXPECT_TRUE(Puts().empty());
}

// The first PUT stalls. The watchdog cancels it as interrupted and logs it once, and the second
// attempt signs a new URL and succeeds. The log says "of 2", so these settings allow two attempts.
TEST_F(PartTest, StalledTransferIsCancelledByTheWatchdogAndRetried) {
  auto watchful = makeSettings(1, 0s);
  watchful.StallClocks = StallingStoreClocks();
  auto task = OpenTask(static_cast<std::int64_t>(content_.size()));
  service_.Store().ScriptPut({.action = PutFaultAction::Stall});
  auto etag = sendPart(watchful, task, 1, testPartSize);
  ASSERT_TRUE(etag) << etag.error().Message();
  EXPECT_EQ(reportsOf("retrying").size(), 1u);
  EXPECT_EQ(Actions("parts").size(), 2u);
  EXPECT_THAT(logged_, ElementsAre("R2 part 1 attempt 1 of 2 failed: R2 transfer interrupted: no bytes moved for "
                                   "90000 ms"));
}

// The store reads slowly but steadily, so the stall timeout never fires. There is one PUT and no
// retry. The final assertion checks that the transfer really took longer than the timeout, so the
// case proves something.
TEST_F(PartTest, SlowStoreThatKeepsTakingBytesIsNotStalled) {
  // The period must outlast the bytes the kernel buffers hold at the end
  // (they leave without the client seeing it): a few MiB on loopback.
  const auto stallTimeout = 1s;
  auto watchful = makeSettings(1, stallTimeout);
  // 12 MiB, so the body cannot simply sit in socket buffers.
  content_ = PatternBytes(12 << 20);
  path_ = writeFile("big.zip", content_);
  const auto size = static_cast<std::int64_t>(content_.size());
  // Part size and single-mode limit both equal the file size, so the whole file goes as one
  // single-mode PUT.
  service_.Store().Configure({.partSize = size, .singleLimit = size, .urlLifetime = 900s});
  auto task = OpenTask(size);
  // About 8 MB/s: the body takes far longer than the stall period to go.
  service_.Store().ScriptPut({.action = PutFaultAction::SlowRead, .delay = 8ms});
  auto started = std::chrono::steady_clock::now();
  auto etag = sendPart(watchful, task, 1, size);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(etag) << etag.error().Message();
  EXPECT_TRUE(reportsOf("retrying").empty());
  EXPECT_EQ(Puts().size(), 1u);
  ASSERT_GT(took, stallTimeout) << "the store was not slow enough to show anything";
}

TEST_F(PartTest, StallOnEveryAttemptFails) {
  auto watchful = makeSettings(1, 0s);
  watchful.StallClocks = StallingStoreClocks();
  auto task = OpenTask(static_cast<std::int64_t>(content_.size()));
  // times -1 stalls every PUT, so both allowed attempts fail and the error names 2 attempts.
  service_.Store().ScriptPut({.action = PutFaultAction::Stall, .times = -1});
  auto etag = sendPart(watchful, task, 1, testPartSize);
  ASSERT_FALSE(etag);
  EXPECT_EQ(etag.error().Message(), "R2 part 1 failed after 2 attempts: R2 transfer interrupted: no bytes moved for "
                                    "90000 ms");
  EXPECT_EQ(Puts().size(), 2u);
}

}  // namespace
}  // namespace pelmora::transfertest
