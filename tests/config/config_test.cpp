#include "config/config.h"

#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmora::config {
namespace {

using testsupport::ReadFile;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;
using testsupport::WriteFile;

struct PrecedenceCase {
  std::string name;
  std::map<std::string, std::string> variables;
  std::optional<std::string> clientFile;
  std::optional<std::string> legacyFile;
  std::string tokenOverride;
  std::string baseURLOverride;
  std::string wantBaseURL;
  std::string wantAPIBaseURL;
  std::string wantToken;
  bool wantDebug = false;
  bool wantNoLog = false;
};

TEST_F(ConfigTest, ResolvesEachValueByPrecedence) {
  const std::vector<PrecedenceCase> cases = {
      {"nothing given", {}, {}, {}, "", "", defaultURL, defaultURL, ""},
      {"flag keeps trailing slashes, API drops them", {}, {}, {}, "", " https://flag.test// ", "https://flag.test//",
       "https://flag.test", ""},
      {"flag beats variables and file",
       {{"PELMORA_URL", "https://env.test"}},
       R"({"base_url":"https://file.test"})",
       {},
       "",
       "https://flag.test",
       "https://flag.test",
       "https://flag.test",
       ""},
      {"blank flag falls back to the variable", {{"PELMORA_URL", "https://env.test"}}, {}, {}, "", "   ",
       "https://env.test", "https://env.test", ""},
      {"variable beats legacy variable and file",
       {{"PELMORA_URL", " https://env.test "}, {"DOVREL_URL", "https://legacy.test"}},
       R"({"base_url":"https://file.test"})",
       {},
       "",
       "",
       "https://env.test",
       "https://env.test",
       ""},
      {"blank variable falls back to the legacy one",
       {{"PELMORA_URL", "  \t"}, {"DOVREL_URL", "https://legacy.test/"}},
       {},
       {},
       "",
       "",
       "https://legacy.test/",
       "https://legacy.test",
       ""},
      {"file base URL trimmed", {}, R"({"base_url":"  https://file.test/  "})", {}, "", "", "https://file.test/",
       "https://file.test", ""},
      {"API variable beats the flag and leaves the base URL",
       {{"PELMORA_API_URL", "https://api.test///"}, {"PELMORA_URL", "https://env.test"}},
       {},
       {},
       "",
       "https://flag.test",
       "https://flag.test",
       "https://api.test",
       ""},
      {"legacy API variable when the new one is blank",
       {{"PELMORA_API_URL", " "}, {"DOVREL_API_URL", "https://legacy-api.test/"}},
       {},
       {},
       "",
       "",
       defaultURL,
       "https://legacy-api.test",
       ""},
      {"token override used unchanged", {{"PELMORA_TOKEN", "env-token"}}, {}, {}, " override ", "", defaultURL,
       defaultURL, " override "},
      {"token variable trimmed", {{"PELMORA_TOKEN", " env-token "}}, {}, {}, "", "", defaultURL, defaultURL,
       "env-token"},
      {"variables outside ASCII and the code page arrive as they were set",
       {{"PELMORA_URL", "https://zoë-用户.test"}, {"PELMORA_TOKEN", "jeton-é"}},
       {},
       {},
       "",
       "",
       "https://zoë-用户.test",
       "https://zoë-用户.test",
       "jeton-é"},
      {"blank token variable falls back to the legacy one",
       {{"PELMORA_TOKEN", ""}, {"DOVREL_TOKEN", "legacy-token"}},
       {},
       {},
       "",
       "",
       defaultURL,
       defaultURL,
       "legacy-token"},
      {"switches on with TRUE and padded 1",
       {{"PELMORA_DEBUG", "TRUE"}, {"PELMORA_NO_LOG", " 1 "}},
       {},
       {},
       "",
       "",
       defaultURL,
       defaultURL,
       "",
       true,
       true},
      {"yes is not truthy", {{"PELMORA_DEBUG", "yes"}, {"PELMORA_NO_LOG", "on"}}, {}, {}, "", "", defaultURL,
       defaultURL, "", false, false},
      {"first non-blank switch variable decides",
       {{"PELMORA_DEBUG", "0"}, {"DOVREL_DEBUG", "1"}, {"PELMORA_NO_LOG", " "}, {"DOVREL_NO_LOG", "true"}},
       {},
       {},
       "",
       "",
       defaultURL,
       defaultURL,
       "",
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseHome;
    ScopedEnvironment caseEnvironment;
    caseEnvironment.SetHome(caseHome.Path().string());
    for (const auto& [name, value] : c.variables) caseEnvironment.Set(name, value);
    if (c.clientFile) WriteFile(caseHome.Path() / ".pelmora" / "config.json", *c.clientFile);

    auto loaded = LoadWithBaseURL(c.tokenOverride, c.baseURLOverride);
    EXPECT_TRUE(loaded.ok()) << loaded.error().Message();
    if (!loaded.ok()) continue;
    EXPECT_EQ(loaded->BaseURL, c.wantBaseURL);
    EXPECT_EQ(loaded->APIBaseURL, c.wantAPIBaseURL);
    EXPECT_EQ(loaded->Token, c.wantToken);
    EXPECT_EQ(loaded->Debug, c.wantDebug);
    EXPECT_EQ(loaded->NoLog, c.wantNoLog);
    EXPECT_EQ(loaded->HomeDir, (caseHome.Path() / ".pelmora").string());
  }
}

TEST_F(ConfigTest, LoginValuesComeTrimmedFromTheFile) {
  WriteFile(clientFile(), R"({"user_token":" ut ","email":" a@b.test ","expires_at":" 2030-01-01T00:00:00Z ",
                             "unknown":42,"base_url":null})");
  auto loaded = LoadWithBaseURL("", "");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->UserToken, "ut");
  EXPECT_EQ(loaded->Email, "a@b.test");
  EXPECT_EQ(loaded->ExpiresAt, "2030-01-01T00:00:00Z");
  EXPECT_EQ(loaded->BaseURL, defaultURL);
}

TEST_F(ConfigTest, BlankHomeFallsBackToRelativeDirectory) {
  environment.SetHome("  ");
  auto loaded = LoadWithBaseURL("", "");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  // The password database may still name a home; either way it ends in .pelmora.
  EXPECT_EQ(std::filesystem::path(loaded->HomeDir).filename(), ".pelmora");
}

TEST_F(ConfigTest, LegacyHomeIsReadWhileTheClientHomeHasNoFile) {
  const std::string legacy = R"({"base_url":"https://legacy.test","user_token":"t","email":"old@x.test"})";
  WriteFile(legacyFile(), legacy);

  auto loaded = LoadWithBaseURL("", "");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->BaseURL, "https://legacy.test");
  EXPECT_EQ(loaded->Email, "old@x.test");
  EXPECT_EQ(loaded->HomeDir, (home.Path() / ".pelmora").string());

  ASSERT_FALSE(ClearUserToken(loaded->HomeDir));
  EXPECT_EQ(ReadFile(clientFile()), "{\n  \"base_url\": \"https://legacy.test\"\n}\n");
  EXPECT_EQ(ReadFile(legacyFile()), legacy);
}

TEST_F(ConfigTest, ClientFileHidesTheLegacyOneEvenWhenEmpty) {
  WriteFile(clientFile(), "{}");
  WriteFile(legacyFile(), R"({"base_url":"https://legacy.test","user_token":"t"})");
  auto loaded = LoadWithBaseURL("", "");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->BaseURL, defaultURL);
  EXPECT_EQ(loaded->UserToken, "");
}

TEST_F(ConfigTest, UnreadableFilesFailTheLoadNamingTheFile) {
  struct BadCase {
    std::string name;
    std::string content;
    bool legacy;
    std::string wantCause;
  };
  const std::vector<BadCase> cases = {
      {"not JSON", "{not json", false, "invalid JSON: parse error"},
      {"empty file", "", false, "invalid JSON: "},
      {"number member", R"({"email": 5})", false, "member \"email\" has JSON type number, not string"},
      {"boolean member", R"({"user_token": true})", false, "member \"user_token\" has JSON type boolean, not string"},
      {"not an object", R"(["https://x.test"])", false, "top level has JSON type array, not object"},
      {"number out of range", R"({"email": 1e999})", false, "invalid JSON: number overflow parsing '1e999'"},
      {"malformed legacy file without a client file", "[1", true, "invalid JSON: "},
      {"number beyond a double", R"({"email": 1e999})", false, "invalid JSON: number overflow parsing '1e999'"},
      {"nested too deep", std::string(100000, '['), false, "invalid JSON: nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove_all(home.Path() / ".pelmora", ignored);
    std::filesystem::remove_all(home.Path() / ".dovrel", ignored);
    auto path = c.legacy ? legacyFile() : clientFile();
    WriteFile(path, c.content);

    auto loaded = LoadWithBaseURL("", "");
    EXPECT_FALSE(loaded.ok());
    if (loaded.ok()) continue;
    std::string prefix = "read CLI config " + path.string() + ": ";
    EXPECT_EQ(loaded.error().Message().substr(0, prefix.size()), prefix);
    EXPECT_NE(loaded.error().Message().find(c.wantCause), std::string::npos) << loaded.error().Message();
    EXPECT_TRUE(loaded.error().Cause());
    EXPECT_EQ(ReadFile(path), c.content);
  }
}

TEST_F(ConfigTest, InvalidUTF8InAStringReadsAsReplacementCharacters) {
  WriteFile(clientFile(), "{\"email\": \"a\xFF\xC3@b.test\"}");
  auto loaded = LoadWithBaseURL("", "");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->Email, "a\xEF\xBF\xBD\xEF\xBF\xBD@b.test");
}

TEST_F(ConfigTest, MalformedLegacyFileIsIgnoredOnceTheClientHasOne) {
  WriteFile(legacyFile(), "{broken");
  WriteFile(clientFile(), R"({"email":"a@b.test"})");
  auto loaded = LoadWithBaseURL("", "");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->Email, "a@b.test");
}

TEST_F(ConfigTest, HomeThatIsAFileReadsAsNoConfiguration) {
  WriteFile(home.Path() / "plain-file", "x");
  environment.SetHome((home.Path() / "plain-file").string());
  auto loaded = LoadWithBaseURL("", "");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->BaseURL, defaultURL);
}

TEST_F(ConfigTest, WriteFileConfigWritesExactBytes) {
  struct WriteCase {
    std::string name;
    FileConfig record;
    std::string want;
  };
  const std::vector<WriteCase> cases = {
      {"empty record", {}, "{}\n"},
      {"every member in order",
       {"https://x.test/?a=<b>&c", "tok", "a@b.test", "2030-01-01T00:00:00.5+02:00"},
       "{\n  \"base_url\": \"https://x.test/?a=\\u003cb\\u003e\\u0026c\",\n  \"user_token\": \"tok\",\n"
       "  \"email\": \"a@b.test\",\n  \"expires_at\": \"2030-01-01T00:00:00.5+02:00\"\n}\n"},
      {"empty members left out", {"", "tok", "", "soon \"quoted\""},
       "{\n  \"user_token\": \"tok\",\n  \"expires_at\": \"soon \\\"quoted\\\"\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = (home / "nested" / "client-home").string();
    EXPECT_FALSE(WriteFileConfig(dir, c.record));
    EXPECT_EQ(ReadFile(std::filesystem::path(dir) / "config.json"), c.want);
    auto read = ReadFileConfig(dir);
    EXPECT_TRUE(read.ok()) << read.error().Message();
    if (!read.ok()) continue;
    EXPECT_EQ(read->BaseURL, c.record.BaseURL);
    EXPECT_EQ(read->UserToken, c.record.UserToken);
    EXPECT_EQ(read->Email, c.record.Email);
    EXPECT_EQ(read->ExpiresAt, c.record.ExpiresAt);
  }
}

TEST_F(ConfigTest, WriteFileConfigReportsADirectoryThatCannotBeMade) {
  WriteFile(home.Path() / "plain-file", "x");
  auto err = WriteFileConfig((home.Path() / "plain-file" / ".pelmora").string(), {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("mkdir " + (home.Path() / "plain-file").string() + ": ", 0), 0u) << err.Message();
}

TEST_F(ConfigTest, ClearUserTokenKeepsOnlyTheBaseURL) {
  auto dir = home.Path() / ".pelmora";
  ASSERT_FALSE(WriteFileConfig(dir.string(), {"https://x.test", "tok", "a@b.test", "2030-01-01T00:00:00Z"}));
  ASSERT_FALSE(ClearUserToken(dir.string()));
  EXPECT_EQ(ReadFile(dir / "config.json"), "{\n  \"base_url\": \"https://x.test\"\n}\n");
}

TEST_F(ConfigTest, ClearUserTokenWithNoFileAnywhereLeavesAnEmptyRecord) {
  auto dir = home.Path() / ".pelmora";
  ASSERT_FALSE(ClearUserToken(dir.string()));
  EXPECT_EQ(ReadFile(dir / "config.json"), "{}\n");
  EXPECT_FALSE(std::filesystem::exists(legacyFile()));
}

TEST_F(ConfigTest, ClearUserTokenLeavesAMalformedFileAlone) {
  WriteFile(clientFile(), "{oops");
  auto err = ClearUserToken(clientFile().parent_path().string());
  ASSERT_TRUE(err);
  EXPECT_EQ(ReadFile(clientFile()), "{oops");
}

TEST(HasValidUserToken, ComparesTheExpiryWithNow) {
  using namespace std::chrono;
  // 2025-03-01T12:00:00Z
  const system_clock::time_point now = sys_days(year(2025) / 3 / 1) + hours(12);
  struct TokenCase {
    std::string token;
    std::string expiresAt;
    bool want;
  };
  const std::vector<TokenCase> cases = {
      {"", "2030-01-01T00:00:00Z", false},
      {"  ", "", false},
      {"tok", "", true},
      {"tok", "   ", true},
      {"tok", "2025-03-01T12:00:01Z", true},
      {"tok", "2025-03-01T11:59:59Z", false},
      {"tok", "2025-03-01T12:00:00Z", false},
      {"tok", "2025-03-01T12:00:00.000000001Z", true},
      {"tok", "2025-03-01T11:59:59.999999999999Z", false},
      {"tok", "2262-04-12T00:00:00Z", true},
      {"tok", "2999-12-31T23:59:59.999999999Z", true},
      {"tok", "9999-12-31T23:59:59+01:00", true},
      {"tok", "1677-09-21T00:00:00Z", false},
      {"tok", "0001-01-01T00:00:00Z", false},
      {"tok", "2025-03-01T13:00:01+01:00", true},
      {"tok", "2025-03-01T13:00:00+01:00", false},
      {"tok", "2025-03-01T08:30:01-03:30", true},
      {"tok", "2025-03-01t12:00:01z", true},
      {"tok", "2025-03-01 12:00:01Z", false},
      {"tok", "2025-03-01T12:00:01", false},
      {"tok", "2025-02-30T12:00:01Z", false},
      {"tok", "2025-03-01T24:00:01Z", false},
      {"tok", "2025-03-01T12:00:01.Z", false},
      {"tok", "2025-03-01T12:00:01+0100", false},
      {"tok", "tomorrow", false},
  };
  for (const auto& c : cases) {
    Config config;
    config.UserToken = c.token;
    config.ExpiresAt = c.expiresAt;
    EXPECT_EQ(config.HasValidUserToken(now), c.want) << c.token << " " << c.expiresAt;
  }
}

TEST(IsTruthyEnvFlag, AcceptsOnlyOneAndTrue) {
  for (const char* on : {"1", "true", "TRUE", " True\t"}) EXPECT_TRUE(IsTruthyEnvFlag(on)) << on;
  for (const char* off : {"", "0", "yes", "on", "2", "t", "truely"}) EXPECT_FALSE(IsTruthyEnvFlag(off)) << off;
}

}  // namespace
}  // namespace pelmora::config
