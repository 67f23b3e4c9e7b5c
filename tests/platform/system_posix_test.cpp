#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::WriteFile;

// A root with a merged /usr: <root>/bin links to <root>/usr/bin, where the
// program is, and dpkg's lists in <root>/info.
class InstallingPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_ / "usr" / "bin" / "pelmora", "program");
    WriteFile(root_ / "usr" / "bin" / "other", "another program");
    fs::create_symlink("usr/bin", root_ / "bin");
    fs::create_directories(lists_);
  }

  std::string Program() const { return (root_ / "usr" / "bin" / "pelmora").string(); }
  std::string Under(const std::string& path) const { return root_.Path().string() + path; }

  testsupport::TempDir root_;
  fs::path lists_ = root_ / "info";
};

TEST_F(InstallingPackageTest, FindsThePackageThatListsTheProgramUnderAnyOfItsPaths) {
  struct Case {
    std::string name;
    std::string listed;  // the package's list
    std::string running;  // the program's path as given
    std::string package;
  };
  const std::string longLine(5000, 'x');
  const Case cases[] = {
      {"listed as it is", "/.\n/usr\n/usr/bin\n" + Under("/usr/bin/pelmora") + "\n", Program(), "pelmora"},
      {"listed under the merged /bin", Under("/bin/pelmora") + "\n", Program(), "pelmora"},
      {"run through the merged /bin", Under("/usr/bin/pelmora"), Under("/bin/pelmora"), "pelmora"},
      {"after an overlong line", longLine + "\n" + Under("/usr/bin/pelmora") + "\n", Program(), "pelmora"},
      {"another file of that name", Under("/usr/share/pelmora") + "\n" + Under("/usr/bin/other") + "\n", Program(),
       ""},
      {"the folder of the program", Under("/usr/bin") + "\n", Program(), ""},
      {"an overlong line ending in the path", longLine + Under("/usr/bin/pelmora") + "\n", Program(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(lists_ / "pelmora.list", c.listed);
    auto package = InstallingPackage(c.running, lists_.string());
    ASSERT_TRUE(package.ok()) << package.error().Message();
    EXPECT_EQ(*package, c.package);
  }
}

TEST_F(InstallingPackageTest, ReadsOnlyListsAndTakesTheirPackageName) {
  WriteFile(lists_ / "pelmora.md5sums", "d41d8cd98f00b204e9800998ecf8427e  " + Under("/usr/bin/pelmora") + "\n");
  WriteFile(lists_ / "pelmora.conffiles", Under("/usr/bin/pelmora") + "\n");
  EXPECT_EQ(InstallingPackage(Program(), lists_.string()).value(), "");
  WriteFile(lists_ / "libfoo1.list", Under("/usr/lib/libfoo.so.1") + "\n");
  WriteFile(lists_ / "pelmora-cli:amd64.list", Under("/usr/bin/pelmora"));
  EXPECT_EQ(InstallingPackage(Program(), lists_.string()).value(), "pelmora-cli:amd64");
}

TEST_F(InstallingPackageTest, NoListsMeansNoPackageManager) {
  EXPECT_EQ(InstallingPackage(Program(), (root_ / "missing").string()).value(), "");
  EXPECT_EQ(InstallingPackage(Program(), "").value(), "");
}

}  // namespace
}  // namespace pelmora::platform
