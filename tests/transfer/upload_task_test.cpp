/*
 * Runs uploadTaskFile end to end. It covers the choice of mode by file size, the part layout, what
 * "init" sends and how its reply is checked, init retries, files that change during the upload,
 * confirmation through "complete" and "status", aborts on failure, batched signing, and
 * ValidateUploadFile. TaskTest::upload builds a TransferPool started with the given concurrency, a
 * Pacing and an OpenFile, runs the upload, and returns the task ID or the error. Progress reports
 * collect in reports_. Faults are scripted on the fake store first; afterwards the recorded
 * actions and PUTs show which calls were made.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>

#include <gtest/gtest.h>

#include "platform/replace.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "transfer/task.h"
#include "transfer_fixture.h"

namespace pelmora::transfertest {
namespace {

using fakeservice::ActionFault;
using fakeservice::PutFaultAction;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using namespace std::chrono_literals;

// A case prints as its name, so test listings stay stable and readable.
template <class Case>
  requires requires(const Case& c) { c.name; }
// Only types with a name member match, so gtest prints each parameter as its case name.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class TaskTest : public TransferTest {
 protected:
  // The pool, pacing and open-file state are local, so every call starts fresh. A pool that fails
  // to start returns its error before anything is sent.
  sdkerrors::Result<std::string> upload(const std::string& path, const std::string& name, int concurrency = 4,
                                        const std::string& version = "1.0", bool site = false) {
    transfer::TransferPool transfers(*client_);
    if (auto err = transfers.Start(concurrency, settings_.StartThread)) return err;
    transfer::Pacing pacing(concurrency);
    transfer::OpenFile place(pacing);
    auto uploaded = transfer::uploadTaskFile(
        *client_, settings_, ctx::Context(), sessionID_, transfers, pacing, place,
        [this](const transfer::UploadProgress& report) { reports_.push_back(report); }, {}, path, name, version, site);
    if (!uploaded) return uploaded.error();
    return uploaded->TaskID;
  }

  // The request_id of the one "init" sent.
  std::string requestID() {
    // Expects exactly one "init" and returns "" if there was none, so callers still get a value.
    auto inits = Actions("init");
    EXPECT_EQ(inits.size(), 1u);
    return inits.empty() ? "" : inits[0].value("request_id", "");
  }

  // Exactly one "abort" must be sent, naming the given task.
  void expectAborted(const std::string& taskID) {
    auto aborts = Actions("abort");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].value("task_id", ""), taskID);
  }

  std::vector<transfer::UploadProgress> reports_;
};

struct sizeCase {
  std::int64_t size;
  std::int64_t singleLimit;
  std::string mode;
};

// The file size against singleLimit picks the mode. Sizes up to and including singleLimit go
// single, so size == part is single. A singleLimit of 0 forces multipart even for 1 byte. 3P+123
// under a 4P limit stays single. Every case must end with a "confirming" report, then "completed"
// at the full size.
TEST_F(TaskTest, StoredObjectEqualsTheFile) {
  const std::int64_t part = testPartSize;
  const sizeCase cases[] = {
      {0, part, "single"},           {1, part, "single"},          {part - 1, part, "single"},
      {part, part, "single"},        {1, 0, "multipart"},          {part - 1, 0, "multipart"},
      {part, 0, "multipart"},        {part + 1, 0, "multipart"},   {3 * part + 123, 0, "multipart"},
      // Single mode sends the whole file, whatever part size the service names.
      {3 * part + 123, 4 * part, "single"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes, {}", c.size, c.mode));
    service_.Store().Configure({.partSize = part, .singleLimit = c.singleLimit, .urlLifetime = 900s});
    reports_.clear();
    // Seeding the pattern with the size makes each case's bytes differ.
    std::string bytes = PatternBytes(c.size, static_cast<unsigned>(c.size));
    std::string path = writeFile("app.zip", bytes);

    auto taskID = upload(path, "app.zip");
    EXPECT_TRUE(taskID) << taskID.error().Message();
    if (!taskID) continue;
    auto task = service_.Store().Task(*taskID);
    EXPECT_TRUE(task);
    if (!task) continue;
    EXPECT_EQ(task->mode, c.mode);
    EXPECT_EQ(task->status, "completed");
    EXPECT_EQ(task->contentType, "application/zip");
    EXPECT_EQ(ReadFile(service_.Store().ObjectPath(*taskID)), bytes);

    EXPECT_GE(reports_.size(), 2u);
    if (reports_.size() < 2) continue;
    EXPECT_EQ(reports_[reports_.size() - 2].Phase, "confirming");
    EXPECT_EQ(reports_.back().Phase, "completed");
    EXPECT_EQ(reports_.back().UploadedBytes, c.size);
    EXPECT_EQ(reports_.back().TotalBytes, c.size);
  }
}

// 10 units split at 4 units per part gives parts of 4, 4 and 2 units. "complete" lists them in
// part order with the store's ETags, even with 8 transfers running at once.
TEST_F(TaskTest, PartsCoverTheFileFromTheirOffsets) {
  const std::int64_t unit = 16 << 10;
  service_.Store().Configure({.partSize = 4 * unit, .singleLimit = 0, .urlLifetime = 900s});
  std::string path = writeFile("app.zip", PatternBytes(10 * unit));
  auto taskID = upload(path, "app.zip", 8);
  ASSERT_TRUE(taskID) << taskID.error().Message();
  auto task = service_.Store().Task(*taskID);
  EXPECT_EQ(task->partCount, 3);
  EXPECT_EQ(task->partSizes, (std::map<int, std::int64_t>{{1, 4 * unit}, {2, 4 * unit}, {3, 2 * unit}}));

  auto completes = Actions("complete");
  ASSERT_EQ(completes.size(), 1u);
  nlohmann::json expected = nlohmann::json::array();
  for (int part = 1; part <= 3; ++part) expected.push_back({{"partNumber", part}, {"etag", task->etags.at(part)}});
  EXPECT_EQ(completes[0]["parts"], expected);
}

// The content type comes from the upper-case ".HTML" extension as text/html and is sent on both
// init and the PUT. relative_path replaces filename, and request_id becomes the task ID.
TEST_F(TaskTest, InitDescribesTheFile) {
  std::string path = writeFile("page.HTML", "<p>hi</p>");
  auto taskID = upload(path, "docs/page.HTML", 1, "2.1", true);
  ASSERT_TRUE(taskID) << taskID.error().Message();
  auto init = Actions("init").at(0);
  EXPECT_EQ(init.value("relative_path", ""), "docs/page.HTML");
  EXPECT_FALSE(init.contains("filename"));
  EXPECT_EQ(init.value("version_number", ""), "2.1");
  EXPECT_EQ(init.value("file_size", 0), 9);
  EXPECT_EQ(init.value("content_type", ""), "text/html; charset=utf-8");
  EXPECT_EQ(init.value("request_id", ""), *taskID);
  EXPECT_EQ(Puts().at(0).Header("Content-Type"), "text/html; charset=utf-8");
}

struct initCase {
  std::string name;
  std::function<void(nlohmann::json&)> edit;
  std::int64_t size;
  std::string error;
};

class InitReplyTest : public TaskTest, public ::testing::WithParamInterface<initCase> {};

// Each bad init reply ends the upload with an error, aborts the task named by the request_id, and
// sends no PUT.
TEST_P(InitReplyTest, IsRefusedAndTheTaskAborted) {
  service_.Store().ScriptAction({.action = "init", .edit = GetParam().edit});
  std::string path = writeFile("app.zip", PatternBytes(GetParam().size));
  auto taskID = upload(path, "app.zip");
  ASSERT_FALSE(taskID);
  EXPECT_EQ(taskID.error().Message(), GetParam().error);
  expectAborted(requestID());
  EXPECT_TRUE(Puts().empty());
}

const char* const invalidTask = "invalid upload task response; check server/CLI versions";

// For a 10-byte file, 10001 parts fail the general check, while 10000 passes it and fails only the
// file's own part count. So do 2 parts, and multipart mode for an empty file.
INSTANTIATE_TEST_SUITE_P(
    Replies, InitReplyTest,
    ::testing::Values(
        initCase{"AnotherTaskID", [](nlohmann::json& r) { r["task_id"] = std::string(32, 'f'); }, 10, invalidTask},
        initCase{"TooManyParts", [](nlohmann::json& r) { r["part_count"] = 10001; }, 10, invalidTask},
        // The most parts a task may have passes the first check and fails only the file's own.
        initCase{"MostPartsButNotThisFile", [](nlohmann::json& r) { r["part_count"] = 10000; }, 10,
                 "invalid upload part count"},
        initCase{"NoParts", [](nlohmann::json& r) { r["part_count"] = 0; }, 10, invalidTask},
        initCase{"PartSizeZero", [](nlohmann::json& r) { r["part_size"] = 0; }, 10, invalidTask},
        initCase{"UnknownMode", [](nlohmann::json& r) { r["mode"] = "stream"; }, 10, invalidTask},
        initCase{"EmptyFileInParts", [](nlohmann::json& r) { r["mode"] = "multipart"; }, 0,
                 "invalid upload part count"},
        initCase{"PartCountOffByOne", [](nlohmann::json& r) { r["part_count"] = 2; }, 10,
                 "invalid upload part count"}),
    [](const ::testing::TestParamInfo<initCase>& info) { return info.param.name; });

// An init reply already "completed" returns the request ID with no PUT, no progress report, no
// "complete" and no "abort".
TEST_F(TaskTest, FileTheServiceAlreadyHoldsIsNotSent) {
  service_.Store().ScriptAction({.action = "init", .edit = [](nlohmann::json& r) { r["status"] = "completed"; }});
  std::string path = writeFile("app.zip", PatternBytes(10));
  auto taskID = upload(path, "app.zip");
  ASSERT_TRUE(taskID) << taskID.error().Message();
  EXPECT_EQ(*taskID, requestID());
  EXPECT_TRUE(Puts().empty());
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(Actions("complete").empty());
  EXPECT_TRUE(Actions("abort").empty());
}

struct initFailure {
  std::string name;
  ActionFault fault;
  std::string error;  // "" when the retry succeeds
  // How many "init" requests are expected in all, retries included.
  size_t inits;
};

class InitFailureTest : public TaskTest, public ::testing::WithParamInterface<initFailure> {};

// Busy and 5xx init answers are retried, up to four inits as AlwaysBusy shows; a 400 is sent once.
// On failure the error is compared by prefix.
TEST_P(InitFailureTest, IsRetriedWhenWorthIt) {
  service_.Store().ScriptAction(GetParam().fault);
  std::string path = writeFile("app.zip", PatternBytes(10));
  auto taskID = upload(path, "app.zip");
  EXPECT_EQ(Actions("init").size(), GetParam().inits);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(taskID) << taskID.error().Message();
    EXPECT_TRUE(Actions("abort").empty());
  } else {
    ASSERT_FALSE(taskID);
    EXPECT_EQ(taskID.error().Message().substr(0, GetParam().error.size()), GetParam().error);
    // The abort names the task even though "init" never succeeded.
    expectAborted(Actions("init").at(0).value("request_id", ""));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, InitFailureTest,
    ::testing::Values(
        initFailure{"BusyOnce", {.action = "init", .status = 409, .code = "UPLOAD_BUSY"}, "", 2},
        initFailure{"ServerErrorTwice", {.action = "init", .status = 502, .code = "", .times = 2}, "", 3},
        initFailure{"AlwaysBusy", {.action = "init", .status = 409, .code = "UPLOAD_BUSY", .times = -1},
                    "Pelmora API error 409: ", 4},
        initFailure{"Refused", {.action = "init", .status = 400, .code = "INVALID_REQUEST"}, "Pelmora API error 400: ",
                    1}),
    [](const ::testing::TestParamInfo<initFailure>& info) { return info.param.name; });

// Changes the file between its first look and the check after the parts.
struct fileChange {
  std::string name;
  std::function<void(const std::string& path)> change;
};

class FileChangeTest : public TaskTest, public ::testing::WithParamInterface<fileChange> {};

// The check after the parts catches the change even though all three PUTs went through, so
// "complete" is never sent and the task is aborted.
TEST_P(FileChangeTest, EndsTheUploadAfterThePartsAndAbortsIt) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  std::string bytes = PatternBytes(3 * testPartSize);
  std::string path = writeFile("app.zip", bytes);
  // Changed while the first part is being signed, so the parts still go.
  service_.Store().ScriptAction(
      {.action = "parts", .edit = [&](nlohmann::json&) { GetParam().change(path); }});
  auto taskID = upload(path, "app.zip", 1);
  ASSERT_FALSE(taskID);
  EXPECT_EQ(taskID.error().Message(), "file changed during upload: " + path);
  EXPECT_EQ(Puts().size(), 3u);
  EXPECT_TRUE(Actions("complete").empty());
  expectAborted(requestID());
}

// Moves the modification time back a year and leaves the size unchanged, so only the time differs.
void moveModifiedBack(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(24 * 365));
}

// Touched differs only in time. Grown differs in size and time. GrownWithItsTimePutBack differs
// only in size. ReplacedByATwin matches in size, time and content, so only the file's identity
// differs.
INSTANTIATE_TEST_SUITE_P(
    Changes, FileChangeTest,
    ::testing::Values(
        fileChange{"Touched", [](const std::string& path) { moveModifiedBack(path); }},
        fileChange{"Grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
        fileChange{"GrownWithItsTimePutBack",
                   [](const std::string& path) {
                     auto before = std::filesystem::last_write_time(path);
                     std::ofstream(path, std::ios::app) << "more";
                     std::filesystem::last_write_time(path, before);
                   }},
        fileChange{"ReplacedByATwin",
                   [](const std::string& path) {
                     // Same size and modification time, but another file.
                     std::string twin = path + ".twin";
                     std::filesystem::copy_file(path, twin);
                     std::filesystem::last_write_time(twin, std::filesystem::last_write_time(path));
                     // Replaced in one step, as on Windows too, while the upload holds it open.
                     ASSERT_FALSE(platform::RenameOver(twin, path));
                   }}),
    [](const ::testing::TestParamInfo<fileChange>& info) { return info.param.name; });

// 5 * P / 2 cuts the file halfway through part 3. Reading that part hits end of file; the read
// error is returned at once without re-signing, and the task is aborted.
TEST_F(TaskTest, FileShrinkingMidPartFailsWithTheReadErrorUnretried) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  std::string path = writeFile("app.zip", PatternBytes(3 * testPartSize));
  // Cut while the parts are signed, before any is sent, so the file ends halfway through the third.
  service_.Store().ScriptAction(
      {.action = "parts", .edit = [&](nlohmann::json&) { std::filesystem::resize_file(path, 5 * testPartSize / 2); }});
  auto taskID = upload(path, "app.zip", 1);
  ASSERT_FALSE(taskID);
  EXPECT_EQ(taskID.error().Message(),
            "R2 part 3 not sent: unexpected end of file: the file is shorter than when the upload began");
  // A second attempt would ask for a fresh URL. The cut-short PUT itself may
  // or may not have reached the store before the client dropped it.
  EXPECT_EQ(Actions("parts").size(), 1u) << "the three signed at once, and no second attempt at part 3";
  EXPECT_LE(Puts().size(), 3u);
  EXPECT_TRUE(Actions("complete").empty());
  expectAborted(requestID());
}

// The store carries out "complete" but answers 503. One "status" call showing completed is enough:
// success, no abort, and the last report stays "confirming".
TEST_F(TaskTest, CompleteLostButStatusCompletedCountsAsDone) {
  service_.Store().ScriptAction({.action = "complete", .status = 503, .code = "UNAVAILABLE", .handleFirst = true});
  std::string path = writeFile("app.zip", PatternBytes(100));
  auto taskID = upload(path, "app.zip");
  ASSERT_TRUE(taskID) << taskID.error().Message();
  EXPECT_EQ(Actions("complete").size(), 1u);
  EXPECT_EQ(Actions("status").size(), 1u);
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back().Phase, "confirming");
  EXPECT_TRUE(Actions("abort").empty());
}

// Confirmation stays pending: four "complete" and four "status" calls with three pauses, then an
// error naming the task. "<nil>" stands where no call failed.
TEST_F(TaskTest, ConfirmationThatNeverCompletesGivesUp) {
  auto pending = [](nlohmann::json& reply) { reply["status"] = "pending"; };
  service_.Store().ScriptAction({.action = "complete", .edit = pending, .times = -1});
  service_.Store().ScriptAction({.action = "status", .edit = pending, .times = -1});
  std::string path = writeFile("app.zip", PatternBytes(100));
  auto taskID = upload(path, "app.zip");
  ASSERT_FALSE(taskID);
  EXPECT_EQ(taskID.error().Message(), "upload confirmation not resolved; task " + requestID() + ": <nil>");
  EXPECT_EQ(Actions("complete").size(), 4u);
  EXPECT_EQ(Actions("status").size(), 4u);
  EXPECT_EQ(Sleeps().size(), 3u);
}

// The message quotes the last 500, but the APIError itself is not kept in the chain.
TEST_F(TaskTest, ConfirmationFailingWithServerErrorsQuotesTheLastOne) {
  service_.Store().ScriptAction({.action = "complete", .status = 500, .code = "BROKEN", .times = -1});
  service_.Store().ScriptAction({.action = "status", .status = 500, .code = "BROKEN", .times = -1});
  std::string path = writeFile("app.zip", PatternBytes(100));
  auto taskID = upload(path, "app.zip");
  ASSERT_FALSE(taskID);
  std::string prefix = "upload confirmation not resolved; task " + requestID() + ": Pelmora API error 500: ";
  EXPECT_EQ(taskID.error().Message().substr(0, prefix.size()), prefix);
  EXPECT_EQ(taskID.error().Find<client::APIError>(), nullptr) << "quoted, not kept";
}

// A refused "complete" comes back as a findable APIError, and the task ends up aborted.
TEST_F(TaskTest, RefusedCompleteIsReturnedAndTheTaskAborted) {
  service_.Store().ScriptAction({.action = "complete", .status = 400, .code = "INVALID_PARTS"});
  std::string path = writeFile("app.zip", PatternBytes(100));
  auto taskID = upload(path, "app.zip");
  ASSERT_FALSE(taskID);
  const auto* apiError = taskID.error().Find<client::APIError>();
  ASSERT_NE(apiError, nullptr) << taskID.error().Message();
  EXPECT_EQ(apiError->StatusCode, 400);
  EXPECT_EQ(Actions("complete").size(), 1u);
  expectAborted(requestID());
  EXPECT_EQ(service_.Store().Task(requestID())->status, "aborted");
}

// With one transfer at a time, part 2's 501 stops the upload before part 3 starts, and the task is
// aborted.
TEST_F(TaskTest, FailedPartFailsTheTaskAndAbortsIt) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  service_.Store().ScriptPut({.part = 2, .action = PutFaultAction::Reply, .status = 501});
  std::string path = writeFile("app.zip", PatternBytes(3 * testPartSize));
  auto taskID = upload(path, "app.zip", 1);
  ASSERT_FALSE(taskID);
  EXPECT_EQ(taskID.error().Message(), "R2 part 2 rejected: HTTP 501 ()");
  EXPECT_EQ(Puts().size(), 2u) << "part 3 never starts";
  expectAborted(requestID());
  EXPECT_EQ(service_.Store().Task(requestID())->status, "aborted");
}

// The "retrying" report drops part 2's partial bytes and keeps part 1's P. The final count is 2P,
// with nothing counted twice.
TEST_F(TaskTest, RetriedPartNoLongerCountsItsBytes) {
  service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
  service_.Store().ScriptPut({.part = 2, .action = PutFaultAction::Reply, .status = 503});
  std::string path = writeFile("app.zip", PatternBytes(2 * testPartSize));
  auto taskID = upload(path, "app.zip", 1);
  ASSERT_TRUE(taskID) << taskID.error().Message();
  auto retrying = std::find_if(reports_.begin(), reports_.end(), [](const auto& r) { return r.Phase == "retrying"; });
  ASSERT_NE(retrying, reports_.end());
  EXPECT_EQ(retrying->UploadedBytes, testPartSize) << "part 1 counts, part 2 starts over";
  EXPECT_EQ(reports_.back().UploadedBytes, 2 * testPartSize);
}

// Every part number the "parts" requests named, in order of request.
std::vector<int> signedPartNumbers(const std::vector<nlohmann::json>& requests) {
  std::vector<int> numbers;
  for (const auto& request : requests) {
    for (const auto& number : request.at("part_numbers")) numbers.push_back(number.get<int>());
  }
  return numbers;
}

// partsUpTo(3) gives {1, 2, 3}.
std::vector<int> partsUpTo(int count) {
  std::vector<int> numbers(static_cast<size_t>(count));
  std::iota(numbers.begin(), numbers.end(), 1);
  return numbers;
}

class SigningTest : public TaskTest {
 protected:
  // Uploads a file of `size` bytes in parts and checks what the store holds.
  void uploadInParts(std::int64_t size, int concurrency) {
    service_.Store().Configure({.partSize = testPartSize, .singleLimit = 0, .urlLifetime = 900s});
    std::string bytes = PatternBytes(size);
    auto taskID = upload(writeFile("app.zip", bytes), "app.zip", concurrency);
    ASSERT_TRUE(taskID) << taskID.error().Message();
    EXPECT_EQ(ReadFile(service_.Store().ObjectPath(*taskID)), bytes);
  }
};

// 10P+7 bytes make 11 parts. With 2 transfers they need fewer than 11 signing requests, the first
// covers several parts, and each part is signed exactly once.
TEST_F(SigningTest, PartsAreSignedSeveralAtATimeAheadOfTheirTransfers) {
  ASSERT_NO_FATAL_FAILURE(uploadInParts(10 * testPartSize + 7, 2));
  auto requests = Actions("parts");
  EXPECT_LT(requests.size(), 11u);
  EXPECT_GT(requests.front().at("part_numbers").size(), 1u);
  auto numbers = signedPartNumbers(requests);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, partsUpTo(11)) << "each part signed once";
}

// The first reply loses its last URL. After that every request signs one part, and those requests
// alone cover parts 1 to 5, so the whole first batch is signed again.
TEST_F(SigningTest, ShortSigningReplySignsOnePartPerRequestFromThenOn) {
  service_.Store().ScriptAction(
      {.action = "parts", .edit = [](nlohmann::json& reply) { reply["parts"].erase(reply["parts"].size() - 1); }});
  ASSERT_NO_FATAL_FAILURE(uploadInParts(5 * testPartSize, 1));

  auto requests = Actions("parts");
  ASSERT_GE(requests.size(), 2u);
  EXPECT_GT(requests.front().at("part_numbers").size(), 1u);
  requests.erase(requests.begin());
  for (const auto& request : requests) EXPECT_EQ(request.at("part_numbers").size(), 1u) << request.dump();
  auto numbers = signedPartNumbers(requests);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, partsUpTo(5)) << "the short reply's URLs are not used";
}

struct validation {
  std::string name;
  std::function<std::string(const std::filesystem::path& dir)> make;
  std::string error;  // "" when accepted; "<path>" stands for the path
};

class ValidateTest : public ::testing::TestWithParam<validation> {};

// The 5 GiB limit includes 5 GiB itself, and one byte more is refused. A directory gets the same
// message, and a missing file gets MissingFileError's text.
TEST_P(ValidateTest, AcceptsOnlyRegularFilesUpTo5GiB) {
  TempDir dir;
  std::string path = GetParam().make(dir.Path());
  auto info = transfer::ValidateUploadFile(path);
  std::string error = GetParam().error;
  // 6 is the length of "<path>".
  if (auto at = error.find("<path>"); at != std::string::npos) error.replace(at, 6, path);
  if (error == "<missing>") error = MissingFileError(path);
  if (error.empty()) {
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->Size, static_cast<std::int64_t>(std::filesystem::file_size(path)));
  } else {
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().Message(), error);
  }
}

// Grows an empty file with resize_file, so a file of several GiB needs no bytes written.
std::string sparseFile(const std::filesystem::path& dir, std::int64_t size) {
  auto path = dir / "big.bin";
  std::ofstream(path).close();
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
  return path.string();
}

INSTANTIATE_TEST_SUITE_P(
    Files, ValidateTest,
    ::testing::Values(
        validation{"Small",
                   [](const std::filesystem::path& dir) {
                     std::ofstream(dir / "a.zip") << "abc";
                     return (dir / "a.zip").string();
                   },
                   ""},
        validation{"Exactly5GiB", [](const std::filesystem::path& dir) { return sparseFile(dir, 5LL << 30); }, ""},
        validation{"OneByteMore", [](const std::filesystem::path& dir) { return sparseFile(dir, (5LL << 30) + 1); },
                   "upload requires a regular file no larger than 5 GiB: <path>"},
        validation{"Directory", [](const std::filesystem::path& dir) { return dir.string(); },
                   "upload requires a regular file no larger than 5 GiB: <path>"},
        validation{"Missing", [](const std::filesystem::path& dir) { return (dir / "gone.zip").string(); },
                   "<missing>"}),
    [](const ::testing::TestParamInfo<validation>& info) { return info.param.name; });

}  // namespace
}  // namespace pelmora::transfertest
