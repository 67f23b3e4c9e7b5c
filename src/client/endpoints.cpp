/*
 * Maps each Client operation onto a path under /api/cli and one call of the request core. The path
 * helpers escape every user-typed name as a single segment, and they escape the channel for the
 * query. fetch wraps a GET whose reply is decoded into a value-initialised record. Operations that
 * return no record pass an empty decoder, so a success body is drained but not kept.
 */
#include <fmt/format.h>

#include "client/avatar_form.h"
#include "client/client.h"
#include "client/escape.h"
#include "text/json_members.h"
#include "text/quote.h"

namespace pelmora::client {

namespace {

using sdkerrors::Error;
using sdkerrors::Result;

// The project is escaped as one segment, so "a/b" becomes "/api/cli/projects/a%2Fb".
std::string projectPath(const std::string& project) { return "/api/cli/projects/" + PathEscape(project); }

std::string versionPath(const std::string& project, const std::string& channel, const std::string& version) {
  // The channel goes in the query even when blank: version "1.0 beta" with channel "" gives
  // ".../versions/1.0%20beta?channel=".
  return fmt::format("{}/versions/{}?channel={}", projectPath(project), PathEscape(version), QueryEscape(channel));
}

// Keys in sorted order: channel, limit, page.
std::string versionListQuery(const std::string& channel, int page, int limit) {
  std::string query;
  // Channel "beta", page 2 and limit 20 give "channel=beta&limit=20&page=2"; an all-blank channel
  // gives "limit=20&page=2". A channel that is not blank is escaped untrimmed.
  if (!text::TrimSpace(channel).empty()) query = "channel=" + QueryEscape(channel) + "&";
  return query + fmt::format("limit={}&page={}", limit, page);
}

// One GET decoded into a T.
template <class T>
Result<T> fetch(const Client& client, const ctx::Context& ctx, const std::string& path) {
  // If the reply is JSON null, the request core leaves the record as it is, so the caller gets
  // this default value.
  T record{};
  if (auto err = client.request(ctx, "GET", path, {}, DecodeInto(record))) return err;
  return record;
}

struct ChannelListReply {
  std::vector<Channel> channels;
};

void from_json(const nlohmann::json& json, ChannelListReply& reply) {
  // The channel list arrives wrapped in an object under "channels", unlike the bare array that
  // ListProjects decodes.
  text::ReadMembers(json, text::Form("the channel list", {"channels"}, std::tie(reply.channels)));
}

}  // namespace

Result<MeResult> Client::Me(const ctx::Context& ctx) const { return fetch<MeResult>(*this, ctx, "/api/cli/me"); }

Result<std::vector<Project>> Client::ListProjects(const ctx::Context& ctx) const {
  return fetch<std::vector<Project>>(*this, ctx, "/api/cli/projects");
}

Result<Project> Client::CreateProject(const ctx::Context& ctx, const CreateProjectInput& input) const {
  Project project;
  // ToJSON gives an ordered record, so the members go out in declared order, with an empty
  // description left out.
  if (auto err = request(ctx, "POST", "/api/cli/projects", ToJSON(input), DecodeInto(project))) return err;
  return project;
}

Result<Project> Client::GetProject(const ctx::Context& ctx, const std::string& project) const {
  return fetch<Project>(*this, ctx, projectPath(project));
}

Result<Project> Client::UpdateProject(const ctx::Context& ctx, const std::string& project,
                                     const UpdateProjectInput& input) const {
  Project updated;
  if (auto err = request(ctx, "PATCH", projectPath(project), ToJSON(input), DecodeInto(updated))) return err;
  return updated;
}

Error Client::UploadProjectAvatar(const ctx::Context& ctx, const std::string& project,
                                  const std::string& filePath) const {
  // The form is opened first, so a missing or non-regular file fails before any request is sent.
  // It stays alive here while requestBody reads it through the pointer.
  auto form = AvatarForm::Open(filePath);
  if (!form) return form.error();
  return requestBody(ctx, "PUT", projectPath(project) + "/avatar", &*form, form->ContentType(), {});
}

Error Client::DeleteProjectAvatar(const ctx::Context& ctx, const std::string& project) const {
  return request(ctx, "DELETE", projectPath(project) + "/avatar", {}, {});
}

Result<std::vector<Channel>> Client::ListProjectChannels(const ctx::Context& ctx, const std::string& project) const {
  auto reply = fetch<ChannelListReply>(*this, ctx, projectPath(project) + "/channels");
  if (!reply) return reply.error();
  return std::move(reply->channels);
}

Result<Channel> Client::GetProjectChannel(const ctx::Context& ctx, const std::string& project,
                                         const std::string& channel) const {
  return fetch<Channel>(*this, ctx, projectPath(project) + "/channels/" + PathEscape(channel));
}

Result<VersionList> Client::ListProjectVersions(const ctx::Context& ctx, const std::string& project,
                                               const std::string& channel, int page, int limit) const {
  return fetch<VersionList>(*this, ctx, projectPath(project) + "/versions?" + versionListQuery(channel, page, limit));
}

Result<ProjectVersion> Client::GetProjectVersion(const ctx::Context& ctx, const std::string& project,
                                                const std::string& channel, const std::string& version) const {
  return fetch<ProjectVersion>(*this, ctx, versionPath(project, channel, version));
}

Error Client::DeleteProjectVersion(const ctx::Context& ctx, const std::string& project, const std::string& channel,
                                   const std::string& version) const {
  return request(ctx, "DELETE", versionPath(project, channel, version), {}, {});
}

Error Client::DeleteProject(const ctx::Context& ctx, const std::string& project) const {
  return request(ctx, "DELETE", projectPath(project), {}, {});
}

Error Client::Logout(const ctx::Context& ctx) const {
  // An empty object is sent, so the request carries the body "{}" rather than no body.
  return request(ctx, "POST", "/api/cli/logout", nlohmann::json::object(), {});
}

Result<CliTokenResult> Client::ExchangeCliToken(const ctx::Context& ctx, const std::string& code,
                                               const std::string& codeVerifier) const {
  CliTokenResult token;
  // Ordered JSON keeps "code" ahead of "code_verifier" in the request body.
  text::OrderedJSON body = {{"code", code}, {"code_verifier", codeVerifier}};
  if (auto err = request(ctx, "POST", "/api/cli/token", body, DecodeInto(token))) return err;
  return token;
}

}  // namespace pelmora::client
