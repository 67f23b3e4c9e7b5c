#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "sdkerrors/values.h"
#include "signals/signals.h"

namespace pelmora::signals {
namespace {

using namespace std::chrono_literals;

// Generous bound for a signal to reach the watcher; never reached when it works.
constexpr auto delivery = 30s;

TEST(NotifyContextTest, FirstSignalCancelsWithItsNameLaterOnesAreAbsorbed) {
  const std::pair<int, const char*> cases[] = {{SIGINT, "interrupt"}, {SIGTERM, "terminated"}};
  for (const auto& [number, name] : cases) {
    auto [context, handler] = NotifyContext(ctx::Context());
    EXPECT_EQ(handler.Signal(), "");
    ASSERT_EQ(raise(number), 0);
    ASSERT_TRUE(context.WaitFor(delivery));
    const auto* interrupted = context.Cause().Find<sdkerrors::InterruptedError>();
    ASSERT_NE(interrupted, nullptr);
    EXPECT_EQ(interrupted->Signal, name);
    EXPECT_EQ(context.Cause().Message(), std::string("Interrupted (") + name + ")");
    EXPECT_EQ(context.Err(), ctx::Canceled());
    EXPECT_EQ(handler.Signal(), name);

    ASSERT_EQ(raise(SIGINT), 0) << "a second signal must not end the process";
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(handler.Signal(), name);
    handler.Stop();
  }
}

TEST(NotifyContextTest, StopCancelsWithoutACauseAndGivesTheSignalsBack) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  auto [context, handler] = NotifyContext(ctx::Context());
  struct sigaction during {};
  sigaction(SIGINT, nullptr, &during);
  EXPECT_NE(during.sa_handler, before.sa_handler);

  handler.Stop();
  EXPECT_TRUE(context.Done());
  EXPECT_EQ(context.Cause(), ctx::Canceled());
  EXPECT_EQ(handler.Signal(), "");
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  handler.Stop();
}

TEST(NotifyContextTest, EndsWithItsParent) {
  auto parent = ctx::WithCancel(ctx::Context());
  auto [context, handler] = NotifyContext(parent.context);
  sdkerrors::Error cause = sdkerrors::New("parent done");
  parent.cancel(cause);
  EXPECT_TRUE(context.Done());
  EXPECT_EQ(context.Cause(), cause);
  handler.Stop();
  EXPECT_EQ(context.Cause(), cause);
}

TEST(NotifyContextTest, EmptyHandlerDoesNothing) {
  Handler handler;
  handler.Stop();
  EXPECT_EQ(handler.Signal(), "");
}

// Reads one line from `fd`, byte by byte so nothing after it is consumed.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(NotifyContextTest, AProcessSurvivesASecondInterruptWhileWindingDown) {
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    execl(SIGNAL_WAITER, SIGNAL_WAITER, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);

  EXPECT_EQ(readLine(fromChild[0]), "ready");
  kill(pid, SIGINT);
  EXPECT_EQ(readLine(fromChild[0]), "Interrupted (interrupt)");
  kill(pid, SIGINT);
  kill(pid, SIGTERM);
  close(toChild[1]);
  EXPECT_EQ(readLine(fromChild[0]), "finished after interrupt");
  close(fromChild[0]);

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pelmora::signals
