#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/json.h"

// The API's records. The camel-case ones are also the program's --json
// output, so their keys, member order and omission rules are fixed:
// ToJSON writes them, from_json reads a reply (unknown members ignored,
// absent or null members left empty, a member of the wrong type an error).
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
  client::Channel Channel;                       // always written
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

// What a submit returns; it has no JSON form of its own.
struct SubmitResult {
  std::string VersionID;
  std::string ProjectSlug;
  std::string SiteURL;
  std::vector<SubmittedArtifact> Artifacts;
};

text::OrderedJSON ToJSON(const Channel& channel);
text::OrderedJSON ToJSON(const Project& project);
text::OrderedJSON ToJSON(const VersionArtifact& artifact);
text::OrderedJSON ToJSON(const ProjectVersion& version);
text::OrderedJSON ToJSON(const Pagination& pagination);
text::OrderedJSON ToJSON(const VersionList& list);
text::OrderedJSON ToJSON(const MeResult& me);
text::OrderedJSON ToJSON(const CreateProjectInput& input);
text::OrderedJSON ToJSON(const UpdateProjectInput& input);
text::OrderedJSON ToJSON(const Artifact& artifact);
template <class T>
text::OrderedJSON ToJSON(const std::vector<T>& records) {
  text::OrderedJSON array = text::OrderedJSON::array();
  for (const auto& record : records) array.push_back(ToJSON(record));
  return array;
}

void from_json(const nlohmann::json& json, Channel& channel);
void from_json(const nlohmann::json& json, Project& project);
void from_json(const nlohmann::json& json, VersionArtifact& artifact);
void from_json(const nlohmann::json& json, ProjectVersion& version);
void from_json(const nlohmann::json& json, Pagination& pagination);
void from_json(const nlohmann::json& json, VersionList& list);
void from_json(const nlohmann::json& json, MeResult& me);
void from_json(const nlohmann::json& json, CliTokenResult& token);
void from_json(const nlohmann::json& json, Session& session);
void from_json(const nlohmann::json& json, SubmittedArtifact& artifact);
void from_json(const nlohmann::json& json, SubmitResult& result);

}  // namespace pelmora::client
