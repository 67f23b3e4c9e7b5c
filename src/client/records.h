#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/json.h"
#include "text/json_members.h"

// The API's records. The camel-case ones are also the program's --json
// output, so their keys, member order and omission rules are fixed: each
// record's jsonForm lists its keys once, for writing (ToJSON) and reading
// (from_json: unknown members ignored, absent or null members left empty, a
// member of the wrong type an error).
namespace pelmora::client {

// A record's name in decoding errors, its keys (see text/json_members.h)
// and the fields they name, in the same order; given beside each record.
template <class Record>
struct jsonForm;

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
template <>
struct jsonForm<Channel> {
  static constexpr const char* name = "Channel";
  static constexpr std::array keys{"id", "name", "slug", "type", "sortOrder", "isDefault", "enabled", "description"};
  static auto fields(auto& c) {
    return std::tie(c.ID, c.Name, c.Slug, c.Type, c.SortOrder, c.IsDefault, c.Enabled, c.Description);
  }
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
template <>
struct jsonForm<Project> {
  static constexpr const char* name = "Project";
  static constexpr std::array keys{"id",         "slug",           "name",           "description",
                                   "category",   "type",           "enabled",        "accessMode",
                                   "role,omitempty", "channels,omitempty", "hasCustomAvatar", "avatarUrl"};
  static auto fields(auto& p) {
    return std::tie(p.ID, p.Slug, p.Name, p.Description, p.Category, p.Type, p.Enabled, p.AccessMode, p.Role,
                    p.Channels, p.HasCustomAvatar, p.AvatarURL);
  }
};

struct VersionArtifact {
  std::string ID;
  std::string Filename;
  std::int64_t FileSize = 0;
  std::int64_t FileCount = 0;
};
template <>
struct jsonForm<VersionArtifact> {
  static constexpr const char* name = "VersionArtifact";
  static constexpr std::array keys{"id", "filename", "fileSize", "fileCount"};
  static auto fields(auto& a) { return std::tie(a.ID, a.Filename, a.FileSize, a.FileCount); }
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
template <>
struct jsonForm<ProjectVersion> {
  static constexpr const char* name = "ProjectVersion";
  static constexpr std::array keys{"id",     "versionNumber", "changelog",           "createdAt",
                                   "status", "channel",       "artifacts,omitempty", "siteUrl,omitempty"};
  static auto fields(auto& v) {
    return std::tie(v.ID, v.VersionNumber, v.Changelog, v.CreatedAt, v.Status, v.Channel, v.Artifacts, v.SiteURL);
  }
};

struct Pagination {
  std::int64_t Page = 0;
  std::int64_t Limit = 0;
  std::int64_t Total = 0;
  std::int64_t TotalPages = 0;
};
template <>
struct jsonForm<Pagination> {
  static constexpr const char* name = "Pagination";
  static constexpr std::array keys{"page", "limit", "total", "totalPages"};
  static auto fields(auto& p) { return std::tie(p.Page, p.Limit, p.Total, p.TotalPages); }
};

struct VersionList {
  std::vector<ProjectVersion> Versions;
  client::Pagination Pagination;
};
template <>
struct jsonForm<VersionList> {
  static constexpr const char* name = "VersionList";
  static constexpr std::array keys{"versions", "pagination"};
  static auto fields(auto& l) { return std::tie(l.Versions, l.Pagination); }
};

struct MeResult {
  std::string Email;
  std::string Name;
};
template <>
struct jsonForm<MeResult> {
  static constexpr const char* name = "MeResult";
  static constexpr std::array keys{"email", "name"};
  static auto fields(auto& m) { return std::tie(m.Email, m.Name); }
};

struct CreateProjectInput {
  std::string Name;
  std::string Description;  // omitted when empty
  std::string Category;     // always written
};
template <>
struct jsonForm<CreateProjectInput> {
  static constexpr const char* name = "CreateProjectInput";
  static constexpr std::array keys{"name", "description,omitempty", "category"};
  static auto fields(auto& i) { return std::tie(i.Name, i.Description, i.Category); }
};

// Only the present fields are sent; a present "" clears the value.
struct UpdateProjectInput {
  std::optional<std::string> Description;
  std::optional<std::string> Category;
  std::optional<std::string> AccessMode;
  std::optional<std::string> AccessPassword;
};
template <>
struct jsonForm<UpdateProjectInput> {
  static constexpr const char* name = "UpdateProjectInput";
  static constexpr std::array keys{"description,omitempty", "category,omitempty", "accessMode,omitempty",
                                   "accessPassword,omitempty"};
  static auto fields(auto& i) { return std::tie(i.Description, i.Category, i.AccessMode, i.AccessPassword); }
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
template <>
struct jsonForm<Session> {
  static constexpr const char* name = "session reply";
  static constexpr std::array keys{"session_id"};
  static auto fields(auto& s) { return std::tie(s.SessionID); }
};

// One uploaded file, sent with a submit.
struct Artifact {
  std::string UploadTaskID;
  std::string Filename;  // omitted when empty
  std::int64_t FileSize = 0;
};
template <>
struct jsonForm<Artifact> {
  static constexpr const char* name = "Artifact";
  static constexpr std::array keys{"upload_task_id", "filename,omitempty", "file_size"};
  static auto fields(auto& a) { return std::tie(a.UploadTaskID, a.Filename, a.FileSize); }
};

struct SubmittedArtifact {
  std::string ID;
  std::string Filename;
  std::string DownloadURL;
};
template <>
struct jsonForm<SubmittedArtifact> {
  static constexpr const char* name = "SubmittedArtifact";
  static constexpr std::array keys{"id", "filename", "download_url"};
  static auto fields(auto& a) { return std::tie(a.ID, a.Filename, a.DownloadURL); }
};

// What a submit returns; it has no JSON form of its own.
struct SubmitResult {
  std::string VersionID;
  std::string ProjectSlug;
  std::string SiteURL;
  std::vector<SubmittedArtifact> Artifacts;
};
template <>
struct jsonForm<SubmitResult> {
  static constexpr const char* name = "submit reply";
  static constexpr std::array keys{"version_id", "project_slug", "site_url", "artifacts"};
  static auto fields(auto& r) { return std::tie(r.VersionID, r.ProjectSlug, r.SiteURL, r.Artifacts); }
};

template <class Record>
concept jsonRecord = requires { jsonForm<Record>::keys; };

template <jsonRecord Record>
text::OrderedJSON ToJSON(const Record& record) {
  return text::WriteMembers(jsonForm<Record>::keys, jsonForm<Record>::fields(record));
}

template <class T>
text::OrderedJSON ToJSON(const std::vector<T>& records) {
  return text::JSONValue(records);
}

template <jsonRecord Record>
void from_json(const nlohmann::json& json, Record& record) {
  text::ReadMembers(json, jsonForm<Record>::name, jsonForm<Record>::keys, jsonForm<Record>::fields(record));
}

// The token and its expiry at the top, the user's details in "user".
void from_json(const nlohmann::json& json, CliTokenResult& token);

}  // namespace pelmora::client
