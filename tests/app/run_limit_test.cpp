/*
 * Checks what RunLoggedCommand returns when writing the command log fails. A FileSizeLimit scope
 * caps file size at 16 bytes, so the log write fails with "file too large". The failed flush is
 * appended to a failing work's message, and the work error stays matchable with Is. It also turns
 * a successful run into an error. In both cases the error carries the log path.
 */
#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

#include "app/run.h"
#include "run_fixture.h"
#include "sdkerrors/values.h"

namespace pelmora::app {
namespace {

// Limits how large this process may make a file, so that writing the log
// fails with "file too large" instead of killing the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    // SIGXFSZ is ignored before the cap is set. Otherwise, going past the limit would kill the
    // test process instead of making the write return an error.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(RunLoggedCommandTest, FlushFailureIsAddedToTheWorkError) {
  auto workErr = sdkerrors::New("upload failed");
  std::string path;
  sdkerrors::Error err;
  {
    FileSizeLimit limit(16);
    err = RunLoggedCommand({}, out, "upload", [&](ctx::Context, logging::Logger& logger) {
      path = logger.LogPath();
      return workErr;
    }, options());
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "upload failed\nfailed to write command log to " + path + ": write " + path +
                               ": file too large");
  EXPECT_TRUE(err.Is(workErr));
  EXPECT_EQ(sdkerrors::GetLogPath(err), path);
}

TEST_F(RunLoggedCommandTest, FlushFailureFailsASuccessfulWork) {
  RunOptions given = options();
  given.Config.Debug = true;
  std::string path;
  sdkerrors::Error err;
  {
    FileSizeLimit limit(16);
    err = RunLoggedCommand({}, out, "config", [&](ctx::Context, logging::Logger& logger) {
      path = logger.LogPath();
      return sdkerrors::Error();
    }, given);
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "failed to write command log to " + path + ": write " + path + ": file too large");
  EXPECT_TRUE(err.Cause());
  EXPECT_EQ(sdkerrors::GetLogPath(err), path);
  // With Debug on, a successful run prints the log path, but a run whose flush failed prints
  // nothing.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace pelmora::app
