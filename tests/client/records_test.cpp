/*
 * Tests how client records convert to and from JSON. Encoding goes through ToJSON and is compared
 * as compact text, so member order and every omission or null are checked exactly. Decoding goes
 * through nlohmann's get<>. It must ignore unknown members, read null as absent, and throw on
 * members of the wrong type.
 */
#include <gtest/gtest.h>

#include "client/records.h"
#include "text/json.h"

namespace pelmora::client {
namespace {

// false selects the single-line encoding the expected strings use.
std::string compact(const text::OrderedJSON& json) { return text::EncodeJSON(json, false); }

// With role and channels empty, both are omitted. An unset category or avatarUrl is written as
// null instead, and the rest is always written in the record's fixed order.
TEST(RecordsTest, ProjectOmitsEmptyRoleAndChannelsButWritesNullsForAbsentValues) {
  Project project;
  project.ID = "p1";
  EXPECT_EQ(compact(ToJSON(project)),
            R"({"id":"p1","slug":"","name":"","description":"","category":null,"type":"","enabled":0,)"
            R"("accessMode":"","hasCustomAvatar":false,"avatarUrl":null})");

  project.Category = "game";
  project.Role = "owner";
  // Positional fields in the order id, name, slug, type, sortOrder, isDefault, enabled,
  // description, as the expected text shows.
  project.Channels.push_back(Channel{"c1", "Package", "package", "package", 0, 1, 1, "d"});
  project.AvatarURL = "https://a";
  EXPECT_EQ(compact(ToJSON(project)),
            R"({"id":"p1","slug":"","name":"","description":"","category":"game","type":"","enabled":0,)"
            R"("accessMode":"","role":"owner","channels":[{"id":"c1","name":"Package","slug":"package",)"
            R"("type":"package","sortOrder":0,"isDefault":1,"enabled":1,"description":"d"}],)"
            R"("hasCustomAvatar":false,"avatarUrl":"https://a"})");
}

// The channel is written even when it holds only defaults, while artifacts and siteUrl appear only
// once non-empty.
TEST(RecordsTest, VersionAlwaysWritesItsChannelAndOmitsEmptyArtifactsAndSiteURL) {
  ProjectVersion version;
  version.ID = "v1";
  EXPECT_EQ(compact(ToJSON(version)),
            R"({"id":"v1","versionNumber":"","changelog":"","createdAt":"","status":"",)"
            R"("channel":{"id":"","name":"","slug":"","type":"","sortOrder":0,"isDefault":0,"enabled":0,"description":""}})");

  version.Artifacts.push_back({"a1", "app.zip", 10, 1});
  version.SiteURL = "https://site";
  auto json = ToJSON(version);
  EXPECT_EQ(compact(json["artifacts"]), R"([{"id":"a1","filename":"app.zip","fileSize":10,"fileCount":1}])");
  EXPECT_EQ(json["siteUrl"], "https://site");
}

TEST(RecordsTest, ArtifactOmitsAnEmptyFilename) {
  // Artifact uses snake_case keys and drops filename when it is empty; file_size is always
  // written.
  EXPECT_EQ(compact(ToJSON(Artifact{"t1", "", 5})), R"({"upload_task_id":"t1","file_size":5})");
  EXPECT_EQ(compact(ToJSON(Artifact{"t1", "a.zip", 5})), R"({"upload_task_id":"t1","filename":"a.zip","file_size":5})");
}

TEST(RecordsTest, DecodingIgnoresUnknownMembersAndTreatsNullAsAbsent) {
  // Nulls and unknown members appear both at the top level and inside a channel.
  auto reply = nlohmann::json::parse(R"({"id":"p1","category":null,"avatarUrl":null,"role":null,"unknown":{"x":1},
      "channels":[{"id":"c1","isDefault":1,"enabled":0,"extra":true}],"hasCustomAvatar":true})");
  auto project = reply.get<Project>();
  EXPECT_EQ(project.ID, "p1");
  EXPECT_FALSE(project.Category.has_value());
  EXPECT_FALSE(project.AvatarURL.has_value());
  EXPECT_TRUE(project.HasCustomAvatar);
  ASSERT_EQ(project.Channels.size(), 1u);
  EXPECT_EQ(project.Channels[0].IsDefault, 1);
  EXPECT_EQ(project.Channels[0].Enabled, 0);
}

TEST(RecordsTest, DecodingRejectsMembersOfTheWrongType) {
  // A string where a number is expected, an object for the channel array, a number for the bool,
  // and a non-object top level each throw.
  for (const char* text : {R"({"enabled":"yes"})", R"({"channels":{}})", R"({"hasCustomAvatar":1})", R"("p1")"}) {
    auto reply = nlohmann::json::parse(text);
    EXPECT_THROW(reply.get<Project>(), nlohmann::json::exception) << text;
  }
}

TEST(RecordsTest, SubmitReplyFillsTheResult) {
  // SubmitResult reads snake_case members. The second artifact has no download_url, so its
  // DownloadURL stays "".
  auto reply = nlohmann::json::parse(R"({"version_id":"v1","project_slug":"demo","site_url":"https://s",
      "artifacts":[{"id":"a1","filename":"app.zip","download_url":"https://d"},{"id":"a2","filename":"b"}]})");
  auto result = reply.get<SubmitResult>();
  EXPECT_EQ(result.VersionID, "v1");
  EXPECT_EQ(result.ProjectSlug, "demo");
  EXPECT_EQ(result.SiteURL, "https://s");
  ASSERT_EQ(result.Artifacts.size(), 2u);
  EXPECT_EQ(result.Artifacts[0].DownloadURL, "https://d");
  EXPECT_EQ(result.Artifacts[1].DownloadURL, "");
}

}  // namespace
}  // namespace pelmora::client
