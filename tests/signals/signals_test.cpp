#include <gtest/gtest.h>

#include "signals/signals.h"

namespace pelmora::signals {
namespace {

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

}  // namespace
}  // namespace pelmora::signals
