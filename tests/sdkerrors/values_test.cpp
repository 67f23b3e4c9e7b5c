/*
 * Tests the error helpers. InterruptedError formats a signal name into its text. WithLogPath
 * attaches a log file path and extra detail lines to an error, and GetLogPath finds that path
 * again through later wrapping.
 */
#include "sdkerrors/values.h"

#include <gtest/gtest.h>

namespace pelmora::sdkerrors {
namespace {

// The name appears in parentheses unless it is blank, meaning empty or only whitespace. A name
// with other text keeps its surrounding spaces, as " x " shows.
TEST(InterruptedErrorTest, TextNamesTheSignal) {
  EXPECT_EQ(InterruptedError("interrupt").Message(), "Interrupted (interrupt)");
  EXPECT_EQ(InterruptedError("terminated").Message(), "Interrupted (terminated)");
  EXPECT_EQ(InterruptedError("").Message(), "Interrupted");
  EXPECT_EQ(InterruptedError(" \t").Message(), "Interrupted");
  EXPECT_EQ(InterruptedError(" x ").Message(), "Interrupted ( x )");
}

TEST(WithLogPathTest, EmptyErrorStaysEmpty) { EXPECT_FALSE(WithLogPath(Error(), "/tmp/a.log", {"detail"})); }

// A blank path together with no non-blank details makes WithLogPath return an error equal to its
// input instead of a new wrapper.
TEST(WithLogPathTest, BlankPathAndNoDetailsReturnTheErrorItself) {
  Error err = New("failed");
  EXPECT_EQ(WithLogPath(err, "  "), err);
  EXPECT_EQ(WithLogPath(err, "", {" ", "\t"}), err) << "blank details add no wrapper";
}

// Details are trimmed and blank ones dropped, and each becomes its own line after the original
// message. The result still Is the original error and carries a MessageError.
TEST(WithLogPathTest, DetailsBecomeLinesAndThePathIsCarried) {
  Error err = New("upload failed");
  Error logged = WithLogPath(err, "/home/u/.pelmora/logs/x.log", {" session marked failed ", "", "retry later"});
  EXPECT_EQ(logged.Message(), "upload failed\nsession marked failed\nretry later");
  EXPECT_EQ(GetLogPath(logged), "/home/u/.pelmora/logs/x.log");
  EXPECT_TRUE(logged.Is(err));
  EXPECT_NE(logged.Find<MessageError>(), nullptr);
}

TEST(GetLogPathTest, FoundThroughWrappingLayers) {
  Error logged = WithLogPath(New("inner"), "/logs/a.log", {"more"});
  Error wrapped = Wrapf(logged, "outer: {}", logged);
  Error twice = Make<MessageError>("replaced", wrapped);
  EXPECT_EQ(GetLogPath(twice), "/logs/a.log");
  EXPECT_EQ(GetLogPath(New("plain")), "");
  EXPECT_EQ(GetLogPath(Error()), "");
}

// When two layers carry paths, GetLogPath returns the one nearest the outside.
TEST(GetLogPathTest, OutermostCarrierWins) {
  Error inner = WithLogPath(New("x"), "/inner.log");
  Error outer = WithLogPath(inner, "/outer.log");
  EXPECT_EQ(GetLogPath(outer), "/outer.log");
}

}  // namespace
}  // namespace pelmora::sdkerrors
