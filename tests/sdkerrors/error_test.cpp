/*
 * Tests the error type. An empty Error stands for success. Wrapping keeps inner errors reachable,
 * by type through Find and by identity through Is, and Result holds either a value or an error.
 * CodedError is a minimal ErrorValue subclass that gives Find a type to look for and Message a
 * checkable text.
 */
#include "sdkerrors/error.h"

#include <gtest/gtest.h>

namespace pelmora::sdkerrors {
namespace {

class CodedError final : public ErrorValue {
 public:
  explicit CodedError(int code) : code(code) {}
  std::string Message() const override { return fmt::format("code {}", code); }
  int code;
};

TEST(ErrorTest, EmptyErrorMeansSuccess) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  EXPECT_FALSE(none.Cause());
  EXPECT_EQ(none.Find<CodedError>(), nullptr);
}

TEST(ErrorTest, WrappingKeepsTheChainReachable) {
  Error root = Make<CodedError>(409);
  Error middle = Wrapf(root, "create upload session: {}", root);
  Error outer = Wrapf(middle, "upload failed: {}", middle);

  EXPECT_EQ(outer.Message(), "upload failed: create upload session: code 409");
  ASSERT_NE(outer.Find<CodedError>(), nullptr);
  EXPECT_EQ(outer.Find<CodedError>()->code, 409);
  EXPECT_TRUE(outer.Is(root));
  EXPECT_TRUE(outer.Is(middle));
  EXPECT_FALSE(root.Is(outer));
  // Is compares identity, so a separately made error with the same text "code 409" does not match.
  EXPECT_FALSE(outer.Is(New("code 409"))) << "identity, not equal text";
}

// Find reaches a CodedError when it is the error itself, and through one or two Wrap layers.
TEST(ErrorTest, FindReturnsTheOutermostMatch) {
  Error inner = Make<CodedError>(1);
  Error outer = Wrap("wrapped", Make<CodedError>(2));
  Error chain = Wrap("top", Wrap("mid", Make<CodedError>(2)));
  EXPECT_EQ(chain.Find<CodedError>()->code, 2);
  EXPECT_EQ(inner.Find<CodedError>()->code, 1);
  EXPECT_EQ(outer.Find<CodedError>()->code, 2);
}

TEST(ResultTest, CarriesValueOrError) {
  Result<std::string> good = std::string("value");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "value");
  EXPECT_EQ(good->size(), 5u);

  Result<std::string> bad = New("broken");
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "broken");
}

}  // namespace
}  // namespace pelmora::sdkerrors
