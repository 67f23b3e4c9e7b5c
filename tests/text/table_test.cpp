#include <sstream>

#include <gtest/gtest.h>

#include "text/table.h"

namespace pelmora::text {
namespace {

std::string aligned(const std::string& input) {
  std::ostringstream out;
  TableWriter table(out);
  table.Write(input);
  EXPECT_FALSE(table.Flush());
  return out.str();
}

TEST(TableWriterTest, Layouts) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"columns take the widest cell plus two", "ID\tNAME\tCATEGORY\n1\tdemo\tgame\n42\tx\ttool\n",
       "ID  NAME  CATEGORY\n1   demo  game\n42  x     tool\n"},
      {"text after the last tab is not aligned", "a\tlonger text\nbbbb\tc\n", "a     longer text\nbbbb  c\n"},
      {"a trailing tab makes the last cell a column", "a\tb\t\nccc\td\t\n", "a    b  \nccc  d  \n"},
      {"a line without tabs ends the column block", "aaaa\tb\nplain\nc\td\n", "aaaa  b\nplain\nc  d\n"},
      {"empty cells still pad", "\tx\nlong\ty\n", "      x\nlong  y\n"},
      {"width counts characters, not bytes", "né\tx\nabc\ty\n", "né   x\nabc  y\n"},
      {"unfinished last line is written as is", "a\tb\nlast", "a  b\nlast"},
      {"unfinished last line ending in a tab", "aaaa\tb\nc\t", "aaaa  b\nc"},
      // A column of later lines is sized by its own block only.
      {"nested blocks", "a\tbb\tc\nx\ty\nlong\tz\tw\n", "a     bb  c\nx     y\nlong  z  w\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(aligned(c.input), c.output) << c.name;
}

TEST(TableWriterTest, WritesInPiecesAndIsReusableAfterFlush) {
  std::ostringstream out;
  TableWriter table(out);
  table.Write("ab");
  table.Write("c\td\ne\t");
  table.Write("f\n");
  ASSERT_FALSE(table.Flush());
  table.Write("x\ty\n");
  ASSERT_FALSE(table.Flush());
  EXPECT_EQ(out.str(), "abc  d\ne    f\nx  y\n");
}

TEST(TableWriterTest, RowsKeepEachTextInOneCell) {
  std::ostringstream out;
  TableWriter table(out);
  table.Write("NAME\tDESCRIPTION\n");
  table.Row({"a\tb", "line\nbreak"});
  table.Row({"\x1b[2Jx", ""});
  ASSERT_FALSE(table.Flush());
  EXPECT_EQ(out.str(),
            "NAME      DESCRIPTION\n"
            "a\\tb      line\\nbreak\n"
            "\\x1b[2Jx  \n");
}

TEST(TableWriterTest, ManyColumnsAreLaidOutWithoutExhaustingTheStack) {
  std::string wide(200000, '\t');
  std::string laidOut = aligned("x" + wide + "y\n" + "z" + wide + "w\n");
  std::string row = "x" + std::string(2, ' ') + std::string((wide.size() - 1) * 2, ' ') + "y";
  EXPECT_EQ(laidOut.substr(0, row.size()), row);
  EXPECT_EQ(laidOut.size(), 2 * row.size() + 2);
}

TEST(TableWriterTest, ReportsAFailingStream) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  TableWriter table(out);
  table.Write("a\tb\n");
  EXPECT_TRUE(table.Flush());
}

}  // namespace
}  // namespace pelmora::text
