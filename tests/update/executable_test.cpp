/*
 * Checks the helpers that query an installed program's version and swap a verified download over
 * it. binaryVersion runs a program with --sdk-version and returns its trimmed output. It turns a
 * nonzero exit, a signal, a failed start, cancellation or a passed time limit into an error
 * message. replaceExecutable renames the download over the old file and keeps that file's mode and
 * group. The PowerShell path writes a replacement script beside the executable and removes it
 * again when PowerShell cannot start. Every test builds its own shell scripts and files in a fresh
 * TempDir.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdkerrors/values.h"
#include "update/replace_windows.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "update/service.h"

namespace pelmora::update {
namespace {

using ::testing::EndsWith;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testsupport::FilesStartingWith;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr std::filesystem::perms executableMode{0755};

TEST(BinaryVersionTest, ReturnsTheTrimmedOutputOfSdkVersion) {
  TempDir dir;
  // The script prints only when its sole argument is --sdk-version, so a passing test also shows
  // that exactly that argument is passed; the output "  2.3.4 \n\n" trims to "2.3.4".
  WriteFile(dir / "tool", "#!/bin/sh\n[ \"$*\" = --sdk-version ] && printf '  2.3.4 \\n\\n'\n", executableMode);
  auto version = binaryVersion(ctx::Context(), dir / "tool");
  ASSERT_TRUE(version.ok()) << version.error().Message();
  EXPECT_EQ(*version, "2.3.4");
}

TEST(BinaryVersionTest, ReportsProgramsThatFailOrCannotStart) {
  TempDir dir;
  // "failing" prints a well-formed version before exiting 7, so output is ignored once the status
  // is nonzero.
  WriteFile(dir / "failing", "#!/bin/sh\necho 2.3.4\nexit 7\n", executableMode);
  WriteFile(dir / "killed", "#!/bin/sh\nkill -9 $$\n", executableMode);
  // Written without executableMode, so starting it fails with permission denied; "missing" is
  // never written at all.
  WriteFile(dir / "plain", "#!/bin/sh\necho 2.3.4\n");
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"failing", (dir / "failing").string() + " exited with status 7"},
      {"killed", (dir / "killed").string() + " ended by signal 9"},
      {"plain", "start " + (dir / "plain").string() + ": permission denied"},
      {"missing", "start " + (dir / "missing").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto version = binaryVersion(ctx::Context(), dir / c.name);
    // Mapping success to "" makes an unexpected success fail the comparison instead of calling
    // error() on an ok result.
    EXPECT_EQ(version.ok() ? "" : version.error().Message(), c.message);
  }
}

TEST(BinaryVersionTest, CancellationEndsTheProgramAndWhatItStarted) {
  TempDir dir;
  // The child shell keeps standard output open after the program is gone
  // unless it is ended too.
  WriteFile(dir / "hanging", "#!/bin/sh\nsleep 600 &\nsleep 600\n", executableMode);
  // cancel takes the error that becomes the context's cause.
  auto [context, cancel] = ctx::WithCancel(ctx::Context());
  std::thread interrupter([&cancel] {
    // The 100 ms delay lets binaryVersion start the program before the context is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel(sdkerrors::Make<sdkerrors::InterruptedError>("interrupt"));
  });
  auto version = binaryVersion(context, dir / "hanging");
  // Joined before asserting so the thread, which holds cancel by reference, has finished with it.
  interrupter.join();
  ASSERT_FALSE(version.ok());
  // Find looks for the InterruptedError passed to cancel inside the returned error, not only in
  // its text.
  EXPECT_NE(version.error().Find<sdkerrors::InterruptedError>(), nullptr) << version.error().Message();
}

TEST(BinaryVersionTest, AProgramThatHangsIsEndedOnceTheLimitPasses) {
  TempDir dir;
  WriteFile(dir / "hanging", "#!/bin/sh\nsleep 600 &\nsleep 600\n", executableMode);
  // A 200 ms limit against a 600 s sleep, so only the limit can end the call.
  auto version = binaryVersion(ctx::Context(), dir / "hanging", std::chrono::milliseconds(200));
  ASSERT_FALSE(version.ok());
  EXPECT_EQ(version.error().Message(), (dir / "hanging").string() + " did not report its version in time");
}

TEST(ReplaceExecutableTest, TheNewExecutableKeepsTheModeAndGroupOfTheOldOne) {
  TempDir dir;
  // 0750 differs from the download's 0755, so a final 0750 can only have come from the old file.
  WriteFile(dir / "pelmora", "old", std::filesystem::perms(0750));
  WriteFile(dir / ".pelmora-update-x", "new", executableMode);
  // Another group can be given only with the right to; the mode is checked either way.
  struct stat before {};
  ASSERT_EQ(stat((dir / "pelmora").c_str(), &before), 0);
  // A uid of -1 leaves the owner alone; when moving to the next group is refused, the expected
  // group stays the original one.
  gid_t group = chown((dir / "pelmora").c_str(), static_cast<uid_t>(-1), before.st_gid + 1) == 0 ? before.st_gid + 1
                                                                                                    : before.st_gid;
  auto finishesAfterExit = replaceExecutable(dir / "pelmora", dir / ".pelmora-update-x", "1.2.0");
  ASSERT_TRUE(finishesAfterExit.ok()) << finishesAfterExit.error().Message();
  struct stat after {};
  ASSERT_EQ(stat((dir / "pelmora").c_str(), &after), 0);
  // Masking with 07777 compares the permission and special bits but not the file type.
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_EQ(after.st_gid, group);
  EXPECT_EQ(ReadFile(dir / "pelmora"), "new");
}

TEST(ReplaceExecutableTest, RenamesTheVerifiedFileOverTheExecutable) {
  TempDir dir;
  WriteFile(dir / "pelmora", "old");
  WriteFile(dir / ".pelmora-update-x", "new", executableMode);
  auto finishesAfterExit = replaceExecutable(dir / "pelmora", dir / ".pelmora-update-x", "1.2.0");
  ASSERT_TRUE(finishesAfterExit.ok()) << finishesAfterExit.error().Message();
  // false: the swap is already done, so nothing waits for this process to exit.
  EXPECT_FALSE(*finishesAfterExit);
  EXPECT_EQ(ReadFile(dir / "pelmora"), "new");
  // The rename uses up the download, so no copy is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / ".pelmora-update-x"));
}

TEST(ReplacementScriptFileTest, IsWrittenBesideTheExecutableForPowerShell) {
  TempDir root;
  // The apostrophe in the directory name checks that the paths written into the script are quoted.
  auto dir = root / "O'Brien tools";
  std::filesystem::create_directories(dir);
  auto script = writeReplacementScript(4242, "1.2.0", dir / ".pelmora-update-abc", dir / "pelmora.exe");
  ASSERT_TRUE(script.ok()) << script.error().Message();

  EXPECT_EQ(script->parent_path(), dir);
  EXPECT_THAT(script->filename().string(), StartsWith(".pelmora-update-"));
  EXPECT_THAT(script->filename().string(), EndsWith(".ps1"));
  // 0600: the script is written readable by its owner only and not executable.
  EXPECT_EQ(std::filesystem::status(*script).permissions(), std::filesystem::perms(0600));
  std::string expected =
      replacementScript(4242, "1.2.0", (dir / ".pelmora-update-abc").string(), (dir / "pelmora.exe").string());
  EXPECT_EQ(ReadFile(*script), "\xEF\xBB\xBF" + expected) << "UTF-8 with a byte order mark";
  // The quote in the path appears doubled in the generated text.
  EXPECT_NE(expected.find("O''Brien tools"), std::string::npos);
}

TEST(ReplacementScriptFileTest, IsRemovedWhenPowerShellCannotStart) {
  TempDir dir;
  WriteFile(dir / "pelmora", "old");
  WriteFile(dir / ".pelmora-update-x", "new", executableMode);
  // No powershell.exe on this system's search path.
  auto finishesAfterExit = replaceWithScript(dir / "pelmora", dir / ".pelmora-update-x", "1.2.0");
  ASSERT_FALSE(finishesAfterExit.ok());
  EXPECT_EQ(finishesAfterExit.error().Message(), "start powershell.exe: no such file or directory");
  // One file left with the prefix: the download stays and the script written for PowerShell is
  // gone.
  EXPECT_THAT(FilesStartingWith(dir.Path(), ".pelmora-update-"), SizeIs(1)) << "only the download stays";
  EXPECT_EQ(ReadFile(dir / "pelmora"), "old");
}

}  // namespace
}  // namespace pelmora::update
