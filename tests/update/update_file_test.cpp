#include "update/update_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/utf8_path.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "update/replace_windows.h"

namespace pelmora::update {
namespace {

// The folder's name lies outside ASCII and outside the ANSI code page of a
// Western or Japanese Windows: the update and the replacement script land
// in it, and the script names the program by its real path.
TEST(UpdateFileTest, ComesBesideAProgramInAFolderNamedOutsideASCII) {
  testsupport::TempDir root;
  const auto dir = root / std::filesystem::path(u8"Zoë-用户") / "up";
  std::filesystem::create_directories(dir);
  auto file = UpdateFile::Create(dir);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  ASSERT_FALSE((*file)->Write("new"));
  ASSERT_FALSE((*file)->Close());
  EXPECT_EQ((*file)->Path().parent_path(), dir);
  EXPECT_EQ(testsupport::ReadFile((*file)->Path()), "new");

  auto script = writeReplacementScript(4242, "9.9.9", (*file)->Path(), dir / "pelmora.exe");
  ASSERT_TRUE(script.ok()) << script.error().Message();
  EXPECT_EQ(script->parent_path(), dir);
  EXPECT_NE(testsupport::ReadFile(*script).find(quotePowerShellPath(platform::UTF8FromPath(dir / "pelmora.exe"))),
            std::string::npos);
}

}  // namespace
}  // namespace pelmora::update
