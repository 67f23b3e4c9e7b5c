#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config_fixture.h"
#include "support/files.h"

namespace pelmora::config {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

mode_t permissionsOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST_F(ConfigTest, ClientFileThatCannotBeQueriedFailsTheLoad) {
  std::filesystem::create_directories(clientFile().parent_path());
  std::filesystem::create_symlink("config.json", clientFile());  // a loop
  auto loaded = LoadWithBaseURL("", "");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().Message(), "read CLI config " + clientFile().string() + ": stat " +
                                          clientFile().string() + ": too many levels of symbolic links");
}

TEST_F(ConfigTest, WrittenLoginIsPrivateAlsoWhenTheFileWasWider) {
  auto dir = home.Path() / ".pelmora";
  WriteFile(dir / "config.json", R"({"base_url":"https://old.test","email":"someone@else.test"})");
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  std::filesystem::permissions(dir / "config.json", std::filesystem::perms(0644));

  ASSERT_FALSE(WriteFileConfig(dir.string(), {"https://x.test", "secret", "a@b.test", ""}));
  EXPECT_EQ(permissionsOf(dir), 0700u);
  EXPECT_EQ(permissionsOf(dir / "config.json"), 0600u);
  EXPECT_EQ(ReadFile(dir / "config.json"),
            "{\n  \"base_url\": \"https://x.test\",\n  \"user_token\": \"secret\",\n  \"email\": \"a@b.test\"\n}\n");

  ASSERT_FALSE(ClearUserToken(dir.string()));
  EXPECT_EQ(permissionsOf(dir / "config.json"), 0600u);
}

TEST_F(ConfigTest, ALinkedFileIsReplacedAtItsTargetAndStaysLinked) {
  auto dir = home.Path() / ".pelmora";
  auto target = home.Path() / "dotfiles" / "pelmora.json";
  WriteFile(target, R"({"base_url":"https://old.test"})");
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink("../dotfiles/pelmora.json", dir / "config.json");

  ASSERT_FALSE(WriteFileConfig(dir.string(), {"https://x.test", "", "", ""}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.json"));
  EXPECT_EQ(ReadFile(target), "{\n  \"base_url\": \"https://x.test\"\n}\n");
  EXPECT_EQ(permissionsOf(target), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left behind";
}

}  // namespace
}  // namespace pelmora::config
