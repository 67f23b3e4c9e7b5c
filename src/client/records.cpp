#include "client/records.h"

namespace pelmora::client {

namespace {

using text::OrderedJSON;

// Reads `key` into `field` when present and not null; a value of another
// type throws nlohmann::json::type_error.
template <class T>
void readMember(const nlohmann::json& json, const char* key, T& field) {
  auto member = json.find(key);
  if (member == json.end() || member->is_null()) return;
  member->get_to(field);
}

template <class T>
void readMember(const nlohmann::json& json, const char* key, std::optional<T>& field) {
  auto member = json.find(key);
  if (member == json.end() || member->is_null()) return;
  field = member->get<T>();
}

void requireObject(const nlohmann::json& json, const char* record) {
  if (!json.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("expected an object for ") + record + ", got " +
                                                      json.type_name(), &json);
  }
}

OrderedJSON nullable(const std::optional<std::string>& value) { return value ? OrderedJSON(*value) : OrderedJSON(nullptr); }

}  // namespace

OrderedJSON ToJSON(const Channel& channel) {
  return {{"id", channel.ID},
          {"name", channel.Name},
          {"slug", channel.Slug},
          {"type", channel.Type},
          {"sortOrder", channel.SortOrder},
          {"isDefault", channel.IsDefault},
          {"enabled", channel.Enabled},
          {"description", channel.Description}};
}

OrderedJSON ToJSON(const Project& project) {
  OrderedJSON json = {{"id", project.ID},
                      {"slug", project.Slug},
                      {"name", project.Name},
                      {"description", project.Description},
                      {"category", nullable(project.Category)},
                      {"type", project.Type},
                      {"enabled", project.Enabled},
                      {"accessMode", project.AccessMode}};
  if (!project.Role.empty()) json["role"] = project.Role;
  if (!project.Channels.empty()) json["channels"] = ToJSON(project.Channels);
  json["hasCustomAvatar"] = project.HasCustomAvatar;
  json["avatarUrl"] = nullable(project.AvatarURL);
  return json;
}

OrderedJSON ToJSON(const VersionArtifact& artifact) {
  return {{"id", artifact.ID},
          {"filename", artifact.Filename},
          {"fileSize", artifact.FileSize},
          {"fileCount", artifact.FileCount}};
}

OrderedJSON ToJSON(const ProjectVersion& version) {
  OrderedJSON json = {{"id", version.ID},
                      {"versionNumber", version.VersionNumber},
                      {"changelog", version.Changelog},
                      {"createdAt", version.CreatedAt},
                      {"status", version.Status},
                      {"channel", ToJSON(version.Channel)}};
  if (!version.Artifacts.empty()) json["artifacts"] = ToJSON(version.Artifacts);
  if (!version.SiteURL.empty()) json["siteUrl"] = version.SiteURL;
  return json;
}

OrderedJSON ToJSON(const Pagination& pagination) {
  return {{"page", pagination.Page},
          {"limit", pagination.Limit},
          {"total", pagination.Total},
          {"totalPages", pagination.TotalPages}};
}

OrderedJSON ToJSON(const VersionList& list) {
  return {{"versions", ToJSON(list.Versions)}, {"pagination", ToJSON(list.Pagination)}};
}

OrderedJSON ToJSON(const MeResult& me) { return {{"email", me.Email}, {"name", me.Name}}; }

OrderedJSON ToJSON(const CreateProjectInput& input) {
  OrderedJSON json = {{"name", input.Name}};
  if (!input.Description.empty()) json["description"] = input.Description;
  json["category"] = input.Category;
  return json;
}

OrderedJSON ToJSON(const UpdateProjectInput& input) {
  OrderedJSON json = OrderedJSON::object();
  if (input.Description) json["description"] = *input.Description;
  if (input.Category) json["category"] = *input.Category;
  if (input.AccessMode) json["accessMode"] = *input.AccessMode;
  if (input.AccessPassword) json["accessPassword"] = *input.AccessPassword;
  return json;
}

OrderedJSON ToJSON(const Artifact& artifact) {
  OrderedJSON json = {{"upload_task_id", artifact.UploadTaskID}};
  if (!artifact.Filename.empty()) json["filename"] = artifact.Filename;
  json["file_size"] = artifact.FileSize;
  return json;
}

void from_json(const nlohmann::json& json, Channel& channel) {
  requireObject(json, "Channel");
  readMember(json, "id", channel.ID);
  readMember(json, "name", channel.Name);
  readMember(json, "slug", channel.Slug);
  readMember(json, "type", channel.Type);
  readMember(json, "sortOrder", channel.SortOrder);
  readMember(json, "isDefault", channel.IsDefault);
  readMember(json, "enabled", channel.Enabled);
  readMember(json, "description", channel.Description);
}

void from_json(const nlohmann::json& json, Project& project) {
  requireObject(json, "Project");
  readMember(json, "id", project.ID);
  readMember(json, "slug", project.Slug);
  readMember(json, "name", project.Name);
  readMember(json, "description", project.Description);
  readMember(json, "category", project.Category);
  readMember(json, "type", project.Type);
  readMember(json, "enabled", project.Enabled);
  readMember(json, "accessMode", project.AccessMode);
  readMember(json, "role", project.Role);
  readMember(json, "channels", project.Channels);
  readMember(json, "hasCustomAvatar", project.HasCustomAvatar);
  readMember(json, "avatarUrl", project.AvatarURL);
}

void from_json(const nlohmann::json& json, VersionArtifact& artifact) {
  requireObject(json, "VersionArtifact");
  readMember(json, "id", artifact.ID);
  readMember(json, "filename", artifact.Filename);
  readMember(json, "fileSize", artifact.FileSize);
  readMember(json, "fileCount", artifact.FileCount);
}

void from_json(const nlohmann::json& json, ProjectVersion& version) {
  requireObject(json, "ProjectVersion");
  readMember(json, "id", version.ID);
  readMember(json, "versionNumber", version.VersionNumber);
  readMember(json, "changelog", version.Changelog);
  readMember(json, "createdAt", version.CreatedAt);
  readMember(json, "status", version.Status);
  readMember(json, "channel", version.Channel);
  readMember(json, "artifacts", version.Artifacts);
  readMember(json, "siteUrl", version.SiteURL);
}

void from_json(const nlohmann::json& json, Pagination& pagination) {
  requireObject(json, "Pagination");
  readMember(json, "page", pagination.Page);
  readMember(json, "limit", pagination.Limit);
  readMember(json, "total", pagination.Total);
  readMember(json, "totalPages", pagination.TotalPages);
}

void from_json(const nlohmann::json& json, VersionList& list) {
  requireObject(json, "VersionList");
  readMember(json, "versions", list.Versions);
  readMember(json, "pagination", list.Pagination);
}

void from_json(const nlohmann::json& json, MeResult& me) {
  requireObject(json, "MeResult");
  readMember(json, "email", me.Email);
  readMember(json, "name", me.Name);
}

void from_json(const nlohmann::json& json, CliTokenResult& token) {
  requireObject(json, "token reply");
  readMember(json, "token", token.Token);
  readMember(json, "expires_at", token.ExpiresAt);
  auto user = json.find("user");
  if (user == json.end() || user->is_null()) return;
  requireObject(*user, "token reply user");
  readMember(*user, "email", token.Email);
  readMember(*user, "name", token.Name);
}

void from_json(const nlohmann::json& json, Session& session) {
  requireObject(json, "session reply");
  readMember(json, "session_id", session.SessionID);
}

void from_json(const nlohmann::json& json, SubmittedArtifact& artifact) {
  requireObject(json, "SubmittedArtifact");
  readMember(json, "id", artifact.ID);
  readMember(json, "filename", artifact.Filename);
  readMember(json, "download_url", artifact.DownloadURL);
}

void from_json(const nlohmann::json& json, SubmitResult& result) {
  requireObject(json, "submit reply");
  readMember(json, "version_id", result.VersionID);
  readMember(json, "project_slug", result.ProjectSlug);
  readMember(json, "site_url", result.SiteURL);
  readMember(json, "artifacts", result.Artifacts);
}

}  // namespace pelmora::client
