/*
 * Tests the CLI's confirmation prompt, terminal detection and JSON writer against in-memory
 * streams and a pseudo-terminal. promptConfirmation is expected to print the question with a "
 * [y/N]: " suffix, read exactly one line and accept only a trimmed, case-insensitive "y" or "yes".
 * confirmAction must answer yes without touching either stream when assume-yes is set, and must
 * refuse input that is not a terminal before printing anything. TerminalStdin swaps a
 * pseudo-terminal onto the process's standard input so the interactive path can run through
 * std::cin.
 */
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/output.h"

namespace pelmora::cli {
namespace {

TEST(ConfirmActionTest, Answers) {
  struct Case {
    std::string input;
    bool confirmed;
  };
  // Surrounding spaces and tabs are trimmed but inner spaces are not, a bare "y" with no newline
  // still counts, and empty or unknown answers count as no.
  const Case cases[] = {
      {"Y\n", true},   {"  yes \t\n", true}, {"YES\n", true}, {"y", true},     {"n\n", false},
      {"no\n", false}, {"\n", false},        {"yep\n", false}, {"\r\n", false}, {"y e s\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    // A second line is appended only after inputs that end in a newline; appending to "y" would
    // turn it into "yleft for later".
    bool wholeLine = c.input.back() == '\n';
    std::istringstream in(wholeLine ? c.input + "left for later\n" : c.input);
    std::ostringstream out;
    auto answer = promptConfirmation(in, out, "Delete project demo and all its versions?");
    // A failed read counts as not confirmed, and its message is shown to explain the failure.
    EXPECT_EQ(answer.ok() && *answer, c.confirmed) << (answer.ok() ? "" : answer.error().Message());
    EXPECT_EQ(out.str(), "Delete project demo and all its versions? [y/N]: ");
    if (wholeLine) {
      std::string rest;
      std::getline(in, rest);
      EXPECT_EQ(rest, "left for later") << "reads one line only";
    }
  }
}

TEST(ConfirmActionTest, EndOfInputBeforeAnAnswerIsAnError) {
  std::istringstream in("");
  std::ostringstream out;
  auto answer = promptConfirmation(in, out, "Delete?");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().Message(), "read confirmation: end of input");
}

TEST(ConfirmActionTest, AssumeYesReadsAndPrintsNothing) {
  std::istringstream in("no\n");
  std::ostringstream out;
  auto answer = confirmAction(in, out, true, "Delete?");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(*answer);
  // A read position of 0 shows that the answer "no" was never consumed.
  EXPECT_EQ(in.tellg(), 0);
  EXPECT_EQ(out.str(), "");
}

TEST(ConfirmActionTest, InputThatIsNoTerminalIsRefusedBeforeAnythingIsPrinted) {
  std::istringstream in("yes\n");
  std::ostringstream out;
  auto answer = confirmAction(in, out, false, "Delete?");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().Message(), "non-interactive deletion requires --yes");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(in.tellg(), 0);
}

// Puts a pseudo-terminal behind the process's standard input for one test.
class TerminalStdin {
 public:
  // When openpty fails, saved_ stays -1, so ok() reports false and standard input is left alone.
  TerminalStdin() {
    if (openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0) return;
    saved_ = dup(STDIN_FILENO);
    dup2(terminal_, STDIN_FILENO);
    // Both the C stdio and iostream error states are cleared so that end-of-file left by earlier
    // reads does not stop reads from the new descriptor.
    clearerr(stdin);
    std::cin.clear();
  }
  // The original standard input is restored only if it was saved, and then both pseudo-terminal
  // ends are closed.
  ~TerminalStdin() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
    clearerr(stdin);
    std::cin.clear();
    if (terminal_ >= 0) close(terminal_);
    if (controller_ >= 0) close(controller_);
  }
  bool ok() const { return saved_ >= 0; }
  // Bytes written to the controller end arrive as typed input on the terminal end, which is now
  // standard input.
  void Type(const std::string& text) const {
    ASSERT_EQ(write(controller_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
  int saved_ = -1;
};

TEST(ConfirmActionTest, AsksOnATerminal) {
  TerminalStdin terminal;
  ASSERT_TRUE(terminal.ok());
  EXPECT_TRUE(isTerminalReader(std::cin));
  terminal.Type("Yes\n");
  std::ostringstream out;
  auto answer = confirmAction(std::cin, out, false, "Delete project demo?");
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_TRUE(*answer);
  EXPECT_EQ(out.str(), "Delete project demo? [y/N]: ");
}

TEST(TerminalTest, OnlyTheProcessStreamsCanBeTerminals) {
  std::ostringstream out;
  std::istringstream in;
  EXPECT_FALSE(isTerminal(out));
  EXPECT_FALSE(isTerminalReader(in));
  // The real process streams are expected to report a terminal exactly when the underlying
  // descriptor is one.
  EXPECT_EQ(isTerminal(std::cout), isatty(STDOUT_FILENO) == 1);
  EXPECT_EQ(isTerminal(std::cerr), isatty(STDERR_FILENO) == 1);
}

TEST(WriteJSONTest, OneIndentedDocumentWithOneFinalNewline) {
  text::OrderedJSON record;
  record["name"] = "a<b>&c";
  record["ids"] = {1, 2};
  std::ostringstream out;
  ASSERT_FALSE(writeJSON(out, record));
  EXPECT_EQ(out.str(), "{\n  \"name\": \"a\\u003cb\\u003e\\u0026c\",\n  \"ids\": [\n    1,\n    2\n  ]\n}\n");

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  // A stream already in a bad state must make writeJSON return a truthy error, while success
  // returns a falsy one.
  EXPECT_TRUE(writeJSON(broken, nlohmann::json::object()));
}

}  // namespace
}  // namespace pelmora::cli
