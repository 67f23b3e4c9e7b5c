/*
 * Tests version labels: EffectiveVersionLabel trims Unicode white space from a requested label and
 * falls back to a generated one when nothing is left, and GenerateAutoVersionNumber turns four
 * random bytes into "v-" plus eight lowercase hex digits. A byte source can be passed in, so tests
 * can fix the bytes or make the draw fail.
 */
#include "publish/version_label.h"

#include <regex>

#include <gtest/gtest.h>

namespace pelmora::publish {
namespace {

// A generated label is "v-" followed by exactly 8 hex digits, that is, 4 bytes.
const std::regex generatedLabel("v-[0-9a-f]{8}");

// Only leading and trailing white space is removed, non-ASCII spaces included; inner spaces and a
// slash stay.
TEST(EffectiveTest, KeepsTheRequestedLabelWithoutSurroundingWhiteSpace) {
  struct Case {
    std::string requested;
    std::string want;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"  1.2.3\t", "1.2.3"},
      {"\xC2\xA0release 7\xE3\x80\x80", "release 7"},  // no-break space and ideographic space
      {"a / b", "a / b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    auto label = EffectiveVersionLabel(c.requested);
    EXPECT_EQ(label.ok() ? *label : label.error().Message(), c.want);
  }
}

TEST(EffectiveTest, GeneratesALabelWhenOnlyWhiteSpaceWasGiven) {
  for (std::string requested : {"", " \t ", "\xE2\x80\x83\n"}) {
    SCOPED_TRACE(requested);
    auto label = EffectiveVersionLabel(requested);
    std::string text = label.ok() ? *label : label.error().Message();
    EXPECT_TRUE(std::regex_match(text, generatedLabel)) << text;
  }
}

// Bytes appear in buffer order, two digits each with a leading zero, so 0x0a gives "0a".
TEST(GenerateAutoVersionNumberTest, WritesTheDrawnBytesAsLowercaseHexInOrder) {
  auto label = GenerateAutoVersionNumber([](std::span<std::uint8_t> buffer) {
    const std::uint8_t drawn[] = {0x0a, 0xff, 0x10, 0x7c};
    std::copy(std::begin(drawn), std::end(drawn), buffer.begin());
    return sdkerrors::Error();
  });
  ASSERT_TRUE(label.ok());
  EXPECT_EQ(*label, "v-0aff107c");
}

// Called with no argument, so the default random source is used.
TEST(GenerateAutoVersionNumberTest, TwoLabelsDiffer) {
  auto first = GenerateAutoVersionNumber();
  auto second = GenerateAutoVersionNumber();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(std::regex_match(*first, generatedLabel));
  EXPECT_NE(*first, *second);
}

// The source's error is wrapped with a prefix and kept as the cause, so Is still matches the
// original error.
TEST(GenerateAutoVersionNumberTest, KeepsTheRandomSourceFailureAsCause) {
  auto sourceFailure = sdkerrors::New("entropy pool closed");
  auto label = GenerateAutoVersionNumber([&](std::span<std::uint8_t>) { return sourceFailure; });
  ASSERT_FALSE(label.ok());
  EXPECT_EQ(label.error().Message(), "failed to generate version number: entropy pool closed");
  EXPECT_TRUE(label.error().Is(sourceFailure));
}

}  // namespace
}  // namespace pelmora::publish
