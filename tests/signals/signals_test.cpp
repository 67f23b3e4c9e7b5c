/*
 * Tests NotifyContext without raising signals. The watch context ends with its parent and keeps
 * the parent's cause even after Stop. A watcher thread that cannot start is an error naming that
 * thread. A default-made Handler's Stop and Signal do nothing.
 */
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "signals/signals.h"

namespace pelmora::signals {
namespace {

TEST(NotifyContextTest, EndsWithItsParent) {
  auto parent = ctx::WithCancel(ctx::Context());
  auto notified = NotifyContext(parent.context);
  ASSERT_TRUE(notified) << notified.error().Message();
  auto [context, handler] = *notified;
  sdkerrors::Error cause = sdkerrors::New("parent done");
  parent.cancel(cause);
  EXPECT_TRUE(context.Done());
  EXPECT_EQ(context.Cause(), cause);
  handler.Stop();
  EXPECT_EQ(context.Cause(), cause);
}

// The message puts what could not start in front of the system_error text.
TEST(NotifyContextTest, AWatcherThreadThatCannotStartIsAnErrorNamingIt) {
  auto refused = NotifyContext(ctx::Context(), [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "cannot start the interrupt watch thread: Resource temporarily unavailable");
}

TEST(NotifyContextTest, EmptyHandlerDoesNothing) {
  Handler handler;
  handler.Stop();
  EXPECT_EQ(handler.Signal(), "");
}

}  // namespace
}  // namespace pelmora::signals
