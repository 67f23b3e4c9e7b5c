/*
 * Tests for the project settings command. The avatar check is called directly on files written
 * into the test home. The show and update subcommands run through the fixture's Run,
 * AnswerOnATerminal or the built program, against the fake service. Each update test then reads
 * the requests that service recorded (method, path and body) to show which calls went out, in what
 * order, and that local refusals send none. The three signature constants feed both the avatar
 * cases and the update tests that need an acceptable avatar file.
 */
#include <nlohmann/json.hpp>

#include "commands/project_settings_cmd.h"
#include "command_fixture.h"

namespace pelmora::commandstest {
namespace {

// Leading bytes a file of each type must start with; every file in the cases below is one of these
// plus optional filler.
const std::string pngHeader = "\x89PNG\r\n\x1a\n";
const std::string jpegHeader = "\xFF\xD8\xFF";
// Built with an explicit length of 12 because the literal holds NUL bytes, and a string made from
// the bare literal would stop at the first one.
const std::string webpHeader = std::string("RIFF\0\0\0\0WEBP", 12);

class AvatarCheckTest : public CommandTest {};

TEST_F(AvatarCheckTest, SizeTypeAndSignatureRules) {
  // One file per case: its name selects the expected type by extension, its bytes carry the
  // signature and the size, and an empty message means validation passes.
  struct AvatarCase {
    std::string name;
    std::string bytes;
    std::string message;  // "" when the file passes
  };
  const std::string signatureInvalid = "avatar file signature is invalid";
  const std::string sizeInvalid = "avatar must be between 1 byte and 1 MB";
  const std::string typeInvalid = "avatar must be a PNG, JPEG, or WebP file";
  // An empty PNG gets the size error rather than a signature error, so size is checked first. A
  // GIF or an extensionless PNG gets the type error, so type comes from the name. Only a known
  // extension whose bytes don't match, or are shorter than the signature, gets the signature
  // error. Sizes: the 8 header bytes plus (1<<20)-8 filler make exactly 1048576 bytes and pass;
  // one more byte fails. Extensions match in any case, and only the last path component counts, so
  // dir.v1/ok.webp passes and png.d/avatar fails.
  const AvatarCase cases[] = {
      {"ok.png", pngHeader + "data", ""},
      {"exactly-1mb.png", pngHeader + std::string((1 << 20) - 8, 'x'), ""},
      {"ok.jpg", jpegHeader, ""},
      {"OK.JPEG", jpegHeader + "rest", ""},
      {"ok.webp", webpHeader, ""},
      {"dir.v1/ok.webp", webpHeader + "VP8 ", ""},
      {"too-big.png", pngHeader + std::string((1 << 20) - 7, 'x'), sizeInvalid},
      {"empty.png", "", sizeInvalid},
      {"anim.gif", "GIF89a", typeInvalid},
      {"no-extension", pngHeader, typeInvalid},
      {"png.d/avatar", pngHeader, typeInvalid},
      {"jpeg-inside.PNG", jpegHeader + "more bytes", signatureInvalid},
      {"short.jpg", "\xFF\xD8", signatureInvalid},
      {"short.webp", webpHeader.substr(0, 11), signatureInvalid},
      {"riff-only.webp", "RIFF\0\0\0\0WAVE", signatureInvalid},
  };
  for (const auto& avatar : cases) {
    // WriteFile's returned path is what gets validated, and the case name in the failure output
    // tells which row broke.
    auto err = commands::validateAvatarFile(WriteFile(avatar.name, avatar.bytes));
    EXPECT_EQ(err.Message(), avatar.message) << avatar.name;
  }
}

TEST_F(AvatarCheckTest, FilesThatCannotBeUsed) {
  // A directory with an avatar extension must fail the regular-file check before any extension or
  // content test.
  std::filesystem::create_directories(home_ / "folder.png");
  EXPECT_EQ(commands::validateAvatarFile((home_ / "folder.png").string()).Message(), "avatar must be a regular file");
  // The link points at a valid PNG, so refusing it shows the link itself is examined rather than
  // its target.
  std::filesystem::create_symlink(WriteFile("real.png", pngHeader), home_ / "linked.png");
  EXPECT_EQ(commands::validateAvatarFile((home_ / "linked.png").string()).Message(), "avatar must be a regular file")
      << "a link to a good avatar is still a link";
  // A missing file reports the stat failure with its path, wrapped in the avatar message.
  auto missing = commands::validateAvatarFile((home_ / "missing.png").string());
  EXPECT_EQ(missing.Message(), "invalid avatar file: stat " + (home_ / "missing.png").string() +
                                   ": no such file or directory");
  // Cause keeps the underlying error so callers can inspect more than the message text.
  EXPECT_TRUE(missing.Cause()) << "the file system's error stays reachable";
}

class SettingsTest : public CommandTest {
 protected:
  // Every settings test starts logged in with a project named demo, description "Old text" and
  // category game. Its ID is kept for tests that address the project by ID.
  void SetUp() override {
    LogIn();
    projectID_ = AddProject("demo", "Old text", "game");
  }

  // Switches demo to password access on a terminal, typing `typed` at the prompt.
  testsupport::ProcessResult typePassword(const std::string& typed) const {
    // No --password-stdin is given, so the command has to prompt on the terminal for the typed
    // answer.
    return AnswerOnATerminal({"project", "settings", "update", "demo", "--access-mode", "password"},
                             "Access password: ", typed);
  }

  std::string projectID_;
};

// Text output falls back to "default" for the avatar. JSON output has its keys in sorted order and
// a null avatarUrl without a custom avatar, and is reached here by ID instead of name, so both
// identify the project.
TEST_F(SettingsTest, ShowAsTextAndJSON) {
  auto text = Run({"project", "settings", "show", "demo"});
  ASSERT_FALSE(text.err) << text.err.Message();
  EXPECT_EQ(text.out, "Project: demo\nDescription: Old text\nCategory: game\nAccess mode: public\nAvatar: default\n");

  auto json = Run({"project", "settings", "show", projectID_, "--json"});
  ASSERT_FALSE(json.err) << json.err.Message();
  EXPECT_EQ(json.out,
            "{\n  \"accessMode\": \"public\",\n  \"avatarUrl\": null,\n  \"category\": \"game\",\n"
            "  \"description\": \"Old text\",\n  \"hasCustomAvatar\": false,\n  \"project\": \"demo\"\n}\n");
}

// An empty category shows as "Uncategorized" in text but as null in JSON; after an upload the
// avatar shows as custom, with a string URL.
TEST_F(SettingsTest, ShowOfAProjectWithoutCategoryButWithAnAvatar) {
  AddProject("plain", "", "");
  ASSERT_FALSE(Run({"project", "settings", "update", "plain", "--avatar", WriteFile("a.png", pngHeader)}).err);
  auto text = Run({"project", "settings", "show", "plain"});
  EXPECT_EQ(text.out, "Project: plain\nDescription: \nCategory: Uncategorized\nAccess mode: public\nAvatar: custom\n");
  auto json = nlohmann::json::parse(Run({"project", "settings", "show", "plain", "--json"}).out);
  EXPECT_TRUE(json["category"].is_null());
  EXPECT_TRUE(json["avatarUrl"].is_string());
}

// Flags that change nothing, --json alone or --remove-avatar set to false, leave the update with
// no input. With no project either, both missing inputs appear in one message, and none of these
// runs reaches the API.
TEST_F(SettingsTest, UpdateNeedsOneChange) {
  const std::string missing =
      "missing required inputs: --description or --category or --access-mode or --password-stdin or --avatar or "
      "--remove-avatar";
  EXPECT_EQ(Run({"project", "settings", "update", "demo", "--json"}).UsageMessage(), missing);
  EXPECT_EQ(Run({"project", "settings", "update", "demo", "--remove-avatar=false"}).UsageMessage(), missing);
  EXPECT_EQ(Run({"project", "settings", "update"}).UsageMessage(),
            "missing required inputs: <project-name-or-id>, --description or --category or --access-mode or "
            "--password-stdin or --avatar or --remove-avatar");
  EXPECT_EQ(APIRequestCount(), 0u);
}

// Deleting the stored login first means any case that got past its local check would end in the
// login error instead of its own message.
TEST_F(SettingsTest, LocalChecksComeBeforeTheLoginAndAnyRequest) {
  std::filesystem::remove_all(home_ / ".pelmora");
  struct LocalCase {
    std::vector<std::string> flags;
    std::string message;
  };
  // The avatar conflict is reported even though missing.png does not exist, so it comes before the
  // file check. Access mode is matched case-sensitively and an empty one is refused. The newline
  // in the category is shown escaped in the message.
  const LocalCase cases[] = {
      {{"--avatar", "missing.png", "--remove-avatar"}, "--avatar and --remove-avatar cannot be used together"},
      {{"--avatar", WriteFile("a.gif", "GIF89a")}, "avatar must be a PNG, JPEG, or WebP file"},
      {{"--access-mode", "Public"}, "invalid --access-mode \"Public\""},
      {{"--access-mode", ""}, "invalid --access-mode \"\""},
      {{"--category", "tool\n"}, "invalid --category \"tool\\n\""},
  };
  for (const auto& local : cases) {
    std::vector<std::string> args{"project", "settings", "update", "demo"};
    args.insert(args.end(), local.flags.begin(), local.flags.end());
    EXPECT_EQ(Run(args).UsageMessage(), local.message) << local.flags[0];
  }
  // A valid change with no login gets the login error, showing the cases above failed before the
  // login was needed.
  EXPECT_EQ(Run({"project", "settings", "update", "demo", "--category", "tool"}).err.Message(),
            "not logged in: run pelmora login");
  EXPECT_EQ(APIRequestCount(), 0u);
}

// An empty value given with = still counts as a change and is sent as an empty string. The PATCH
// reply alone is reported, with no follow-up GET.
TEST_F(SettingsTest, AnEmptyDescriptionClearsItWithOneRequest) {
  auto outcome = Run({"project", "settings", "update", "demo", "--description="});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(outcome.out, "Updated settings for demo\n");
  auto patches = Requests("PATCH", "/api/cli/projects/demo");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].body, R"({"description":""})");
  EXPECT_EQ(service_.API().Project("demo")->description, "");
  EXPECT_EQ(Requests("GET", ".*").size(), 0u) << "the update's reply is the result";
}

// An empty avatar path satisfies the required-input check but sends no change, so the one request
// is the GET that fetches the project to report.
TEST_F(SettingsTest, AnEmptyAvatarPathChangesNothingAndShowsTheProject) {
  auto outcome = Run({"project", "settings", "update", "demo", "--avatar", ""});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(outcome.out, "Updated settings for demo\n");
  EXPECT_EQ(APIRequestCount(), 1u);
  EXPECT_EQ(Requests("GET", "/api/cli/projects/demo").size(), 1u);
}

// The metadata goes in a single PATCH with category before accessMode, and the avatar in a
// multipart PUT; the uppercase .JPG extension is accepted. The JSON printed is the full project
// fetched after the upload, so it already shows the custom avatar and both channels.
TEST_F(SettingsTest, MetadataAndAvatarTogether) {
  auto outcome = Run({"project", "settings", "update", "demo", "--category", "tool", "--access-mode", "internal",
                      "--avatar", WriteFile("pic.JPG", jpegHeader + "image"), "--json"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(Requests("PATCH", ".*")[0].body, R"({"category":"tool","accessMode":"internal"})");
  auto put = Requests("PUT", "/api/cli/projects/demo/avatar");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  auto project = nlohmann::json::parse(outcome.out);
  EXPECT_EQ(project["category"], "tool");
  EXPECT_EQ(project["accessMode"], "internal");
  EXPECT_EQ(project["hasCustomAvatar"], true) << "fetched after the upload";
  EXPECT_EQ(project["channels"].size(), 2u) << "the whole project record";
}

// An avatar is uploaded first so there is one to remove; removal is a DELETE on the avatar path.
TEST_F(SettingsTest, RemoveAvatar) {
  ASSERT_FALSE(Run({"project", "settings", "update", "demo", "--avatar", WriteFile("a.webp", webpHeader)}).err);
  auto outcome = Run({"project", "settings", "update", "demo", "--remove-avatar"});
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(Requests("DELETE", "/api/cli/projects/demo/avatar").size(), 1u);
  EXPECT_FALSE(service_.API().Project("demo")->avatar);
}

// Each case makes the avatar call fail with status 500. When a metadata change was sent first, the
// message says it went through; with the avatar change alone, the API error stands by itself.
// Nothing is printed to standard output either way.
TEST_F(SettingsTest, AvatarFailuresSayWhetherTheMetadataChangeWentThrough) {
  std::string avatar = WriteFile("a.png", pngHeader);
  struct FailureCase {
    std::vector<std::string> flags;
    std::string method;
    std::string message;
  };
  const FailureCase cases[] = {
      {{"--access-mode", "team", "--avatar", avatar}, "PUT",
       "project settings were updated, but avatar update failed: Pelmora API error 500: store down"},
      {{"--description", "New", "--remove-avatar"}, "DELETE",
       "project settings were updated, but avatar removal failed: Pelmora API error 500: store down"},
      {{"--avatar", avatar}, "PUT", "Pelmora API error 500: store down"},
      {{"--remove-avatar"}, "DELETE", "Pelmora API error 500: store down"},
  };
  for (const auto& failure : cases) {
    service_.Script({.method = failure.method, .path = ".*/avatar", .status = 500, .body = "store down\n"});
    std::vector<std::string> args{"project", "settings", "update", "demo"};
    args.insert(args.end(), failure.flags.begin(), failure.flags.end());
    auto outcome = Run(args);
    EXPECT_EQ(outcome.err.Message(), failure.message);
    EXPECT_EQ(outcome.out, "");
  }
  // The first case set access mode to team before its avatar upload failed, and that change is not
  // undone.
  EXPECT_EQ(service_.API().Project("demo")->accessMode, "team") << "the metadata change stays";
}

// Trailing carriage returns and newlines are cut from the piped password, but inner spaces and the
// tab are kept and JSON-escaped. The password never appears in the output.
TEST_F(SettingsTest, PasswordFromStandardInput) {
  const std::string password = "correct horse \tbattery";
  auto outcome = Run({"project", "settings", "update", "demo", "--access-mode", "password", "--password-stdin"},
                     password + "\r\n\n");
  ASSERT_FALSE(outcome.err) << outcome.err.Message();
  EXPECT_EQ(Requests("PATCH", ".*")[0].body,
            R"({"accessMode":"password","accessPassword":"correct horse \tbattery"})");
  EXPECT_EQ(outcome.out.find("battery"), std::string::npos);

  // A password alone sends just accessPassword, without an access mode, and its leading and
  // trailing spaces are part of it. This is the second PATCH of the test.
  auto alone = Run({"project", "settings", "update", "demo", "--password-stdin"}, "  spaced  ");
  ASSERT_FALSE(alone.err) << alone.err.Message();
  EXPECT_EQ(Requests("PATCH", ".*")[1].body, R"({"accessPassword":"  spaced  "})") << "blanks are kept";
}

// Input of line endings only trims to empty and is refused. Asking for password access without
// --password-stdin, and without a terminal, is refused even with data on standard input. Neither
// sends a PATCH.
TEST_F(SettingsTest, PasswordRefusals) {
  EXPECT_EQ(Run({"project", "settings", "update", "demo", "--password-stdin"}, "\r\n\n").UsageMessage(),
            "password from stdin must not be empty");
  EXPECT_EQ(Run({"project", "settings", "update", "demo", "--access-mode", "password"}, "hunter2\n").UsageMessage(),
            "password access in non-interactive mode requires --password-stdin");
  EXPECT_TRUE(Requests("PATCH", ".*").empty());
}

// 4096 bytes followed by a line ending fits, since the ending is trimmed before the length check;
// 4097 bytes are refused.
TEST_F(SettingsTest, APasswordFromStandardInputIsAtMost4096Bytes) {
  const std::string longest(4096, 'p');
  auto fits = Run({"project", "settings", "update", "demo", "--password-stdin"}, longest + "\r\n");
  ASSERT_FALSE(fits.err) << fits.err.Message();
  ASSERT_EQ(Requests("PATCH", ".*").size(), 1u);
  EXPECT_EQ(Requests("PATCH", ".*")[0].body, R"({"accessPassword":")" + longest + R"("})");

  const std::string refused = "password from stdin must not be longer than 4096 bytes";
  EXPECT_EQ(Run({"project", "settings", "update", "demo", "--password-stdin"}, longest + "q\n").UsageMessage(), refused);
  // A large input on the real program's standard input: refused once the limit is passed.
  auto huge = RunPelmora({"project", "settings", "update", "demo", "--access-mode", "password", "--password-stdin"},
                         BinaryEnvironment(), std::string(60000, 'p'));
  // The built program, fed 60000 bytes with no line ending, still exits with the length error
  // followed by an empty line on stderr, and sends no second PATCH.
  EXPECT_EQ(huge.exitCode, 1);
  EXPECT_EQ(huge.err.rfind("[pelmora] " + refused + "\n\n", 0), 0u) << huge.err;
  EXPECT_EQ(Requests("PATCH", ".*").size(), 1u) << "nothing more was sent";
}

// The typed line ends with a carriage return as Enter. The terminal transcript must hold the
// success message but not the password, which reaches the PATCH body unchanged.
TEST_F(SettingsTest, PasswordPromptOnATerminalDoesNotEcho) {
  auto answered = typePassword("s3cret-word\r");
  EXPECT_EQ(answered.exitCode, 0) << answered.out;
  EXPECT_EQ(answered.out.find("s3cret-word"), std::string::npos) << answered.out;
  EXPECT_NE(answered.out.find("Updated settings for demo"), std::string::npos) << answered.out;
  EXPECT_EQ(Requests("PATCH", ".*")[0].body, R"({"accessMode":"password","accessPassword":"s3cret-word"})");
}

// Pressing Enter with nothing typed ends the run with exit code 1 and the empty-password message,
// before any PATCH.
TEST_F(SettingsTest, AnEmptyPromptedPasswordIsRefused) {
  auto answered = typePassword("\r");
  EXPECT_EQ(answered.exitCode, 1);
  EXPECT_NE(answered.out.find("[pelmora] access password must not be empty"), std::string::npos) << answered.out;
  EXPECT_TRUE(Requests("PATCH", ".*").empty());
}

}  // namespace
}  // namespace pelmora::commandstest
