#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/json.h"
#include "text/json_members.h"

// The API's records. The camel-case ones are also the program's --json
// output, so their keys, member order and omission rules are fixed: jsonForm
// lists each record's keys once, for writing (ToJSON) and reading
// (from_json: unknown members ignored, absent or null members left empty, a
// member of the wrong type an error).
namespace pelmora::client {

struct Channel {
  std::string ID;
  std::string Name;
  std::string Slug;
  std::string Type;
  std::int64_t SortOrder = 0;
  std::int64_t IsDefault = 0;  // 1 means default
  std::int64_t Enabled = 0;    // 1 means enabled
  std::string Description;
};

struct Project {
  std::string ID;
  std::string Slug;
  std::string Name;
  std::string Description;
  std::optional<std::string> Category;  // written as null when absent
  std::string Type;
  std::int64_t Enabled = 0;
  std::string AccessMode;
  std::string Role;               // omitted when empty
  std::vector<Channel> Channels;  // omitted when empty
  bool HasCustomAvatar = false;
  std::optional<std::string> AvatarURL;  // written as null when absent
};

struct VersionArtifact {
  std::string ID;
  std::string Filename;
  std::int64_t FileSize = 0;
  std::int64_t FileCount = 0;
};

struct ProjectVersion {
  std::string ID;
  std::string VersionNumber;
  std::string Changelog;
  std::string CreatedAt;  // as the service sends it
  std::string Status;
  client::Channel Channel;                 // always written
  std::vector<VersionArtifact> Artifacts;  // omitted when empty
  std::string SiteURL;                     // omitted when empty
};

struct Pagination {
  std::int64_t Page = 0;
  std::int64_t Limit = 0;
  std::int64_t Total = 0;
  std::int64_t TotalPages = 0;
};

struct VersionList {
  std::vector<ProjectVersion> Versions;
  client::Pagination Pagination;
};

struct MeResult {
  std::string Email;
  std::string Name;
};

struct CreateProjectInput {
  std::string Name;
  std::string Description;  // omitted when empty
  std::string Category;     // always written
};

// Only the present fields are sent; a present "" clears the value.
struct UpdateProjectInput {
  std::optional<std::string> Description;
  std::optional<std::string> Category;
  std::optional<std::string> AccessMode;
  std::optional<std::string> AccessPassword;
};

// The reply of the login code exchange.
struct CliTokenResult {
  std::string Token;
  std::string ExpiresAt;  // RFC 3339 text, kept unparsed
  std::string Email;
  std::string Name;
};

// Upload sessions use snake-case keys on the wire.
struct Session {
  std::string SessionID;
};

// One uploaded file, sent with a submit.
struct Artifact {
  std::string UploadTaskID;
  std::string Filename;  // omitted when empty
  std::int64_t FileSize = 0;
};

struct SubmittedArtifact {
  std::string ID;
  std::string Filename;
  std::string DownloadURL;
};

// What a submit returns; read only, never written.
struct SubmitResult {
  std::string VersionID;
  std::string ProjectSlug;
  std::string SiteURL;
  std::vector<SubmittedArtifact> Artifacts;
};

// Each record's name in decoding errors, its keys (see text/json_members.h)
// and its fields, in the same order. Any other type has no form (void).
template <class Record>
auto jsonForm(Record& r) {
  using R = std::remove_const_t<Record>;
  if constexpr (std::is_same_v<R, Channel>) {
    return text::Form("Channel", {"id", "name", "slug", "type", "sortOrder", "isDefault", "enabled", "description"},
                      std::tie(r.ID, r.Name, r.Slug, r.Type, r.SortOrder, r.IsDefault, r.Enabled, r.Description));
  } else if constexpr (std::is_same_v<R, Project>) {
    return text::Form("Project",
                      {"id", "slug", "name", "description", "category", "type", "enabled", "accessMode",
                       "role,omitempty", "channels,omitempty", "hasCustomAvatar", "avatarUrl"},
                      std::tie(r.ID, r.Slug, r.Name, r.Description, r.Category, r.Type, r.Enabled, r.AccessMode,
                               r.Role, r.Channels, r.HasCustomAvatar, r.AvatarURL));
  } else if constexpr (std::is_same_v<R, VersionArtifact>) {
    return text::Form("VersionArtifact", {"id", "filename", "fileSize", "fileCount"},
                      std::tie(r.ID, r.Filename, r.FileSize, r.FileCount));
  } else if constexpr (std::is_same_v<R, ProjectVersion>) {
    return text::Form("ProjectVersion",
                      {"id", "versionNumber", "changelog", "createdAt", "status", "channel", "artifacts,omitempty",
                       "siteUrl,omitempty"},
                      std::tie(r.ID, r.VersionNumber, r.Changelog, r.CreatedAt, r.Status, r.Channel, r.Artifacts,
                               r.SiteURL));
  } else if constexpr (std::is_same_v<R, Pagination>) {
    return text::Form("Pagination", {"page", "limit", "total", "totalPages"},
                      std::tie(r.Page, r.Limit, r.Total, r.TotalPages));
  } else if constexpr (std::is_same_v<R, VersionList>) {
    return text::Form("VersionList", {"versions", "pagination"}, std::tie(r.Versions, r.Pagination));
  } else if constexpr (std::is_same_v<R, MeResult>) {
    return text::Form("MeResult", {"email", "name"}, std::tie(r.Email, r.Name));
  } else if constexpr (std::is_same_v<R, CreateProjectInput>) {
    return text::Form("CreateProjectInput", {"name", "description,omitempty", "category"},
                      std::tie(r.Name, r.Description, r.Category));
  } else if constexpr (std::is_same_v<R, UpdateProjectInput>) {
    return text::Form("UpdateProjectInput",
                      {"description,omitempty", "category,omitempty", "accessMode,omitempty",
                       "accessPassword,omitempty"},
                      std::tie(r.Description, r.Category, r.AccessMode, r.AccessPassword));
  } else if constexpr (std::is_same_v<R, Session>) {
    return text::Form("session reply", {"session_id"}, std::tie(r.SessionID));
  } else if constexpr (std::is_same_v<R, Artifact>) {
    return text::Form("Artifact", {"upload_task_id", "filename,omitempty", "file_size"},
                      std::tie(r.UploadTaskID, r.Filename, r.FileSize));
  } else if constexpr (std::is_same_v<R, SubmittedArtifact>) {
    return text::Form("SubmittedArtifact", {"id", "filename", "download_url"},
                      std::tie(r.ID, r.Filename, r.DownloadURL));
  } else if constexpr (std::is_same_v<R, SubmitResult>) {
    return text::Form("submit reply", {"version_id", "project_slug", "site_url", "artifacts"},
                      std::tie(r.VersionID, r.ProjectSlug, r.SiteURL, r.Artifacts));
  }
}

template <class Record>
concept JSONRecord = !std::is_void_v<decltype(jsonForm(std::declval<Record&>()))>;

template <JSONRecord Record>
text::OrderedJSON ToJSON(const Record& record) {
  return text::WriteMembers(jsonForm(record));
}

template <class T>
text::OrderedJSON ToJSON(const std::vector<T>& records) {
  return text::JSONValue(records);
}

template <JSONRecord Record>
void from_json(const nlohmann::json& json, Record& record) {
  text::ReadMembers(json, jsonForm(record));
}

// The token and its expiry at the top, the user's details in "user".
void from_json(const nlohmann::json& json, CliTokenResult& token);

}  // namespace pelmora::client
