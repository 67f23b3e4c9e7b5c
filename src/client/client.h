#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/records.h"
#include "ctx/context.h"
#include "http/body.h"
#include "http/transport.h"
#include "sdkerrors/error.h"
#include "text/json.h"

namespace pelmora::client {

using Duration = std::chrono::nanoseconds;

// A reply whose status is outside 200..299.
// Text: "Pelmora API error <StatusCode>: <ReplyMessage>".
class APIError final : public sdkerrors::ErrorValue {
 public:
  APIError(int statusCode, std::string code, std::string replyMessage)
      : StatusCode(statusCode), Code(std::move(code)), ReplyMessage(std::move(replyMessage)) {}
  std::string Message() const override;

  int StatusCode;
  // error.code of a JSON error envelope; empty otherwise.
  std::string Code;
  // The reply body trimmed of white space (at most the first 64 KiB).
  std::string ReplyMessage;
};

// Decodes a 2xx reply into the caller's record. It may throw
// nlohmann::json::exception (a member of the wrong type, say); the request
// then fails with that error. An empty decoder means the reply is not read.
using ReplyDecoder = std::function<void(const nlohmann::json& reply)>;

// A decoder that fills `record` through its from_json.
template <class T>
ReplyDecoder DecodeInto(T& record) {
  return [&record](const nlohmann::json& reply) { reply.get_to(record); };
}

// Decodes the body of a 2xx reply with `out`; a body that is not JSON or
// does not fit fails with "decode API reply: <reason>".
sdkerrors::Error DecodeReply(const std::string& body, const ReplyDecoder& out);

// The body of request: none, a map-shaped object (keys in sorted order) or
// a record (members in declared order).
using JSONBody = std::variant<std::monostate, nlohmann::json, text::OrderedJSON>;

struct SessionWriteState {
  std::mutex mu;
  bool completed = false;
};

// The API client of one command run. All methods are safe to call from many
// threads at once. Every operation returns the request core's error
// unchanged: an APIError for a non-2xx reply, "API request timed out after
// Ns", the caller context's cause, or the transport's error.
class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The request core. `path` starts with "/" and carries its escaping and
  // query; it is appended to baseURL as it is.
  sdkerrors::Error request(const ctx::Context& ctx, const std::string& method, const std::string& path,
                           const JSONBody& body, const ReplyDecoder& out) const;
  sdkerrors::Error requestBody(const ctx::Context& ctx, const std::string& method, const std::string& path,
                               http::BodyReader* body, const std::string& contentType,
                               const ReplyDecoder& out) const;

  // Account, projects, channels and versions. "project" is a name or ID as
  // the user typed it, "channel" a slug, "version" a number or ID.
  sdkerrors::Result<MeResult> Me(const ctx::Context& ctx) const;
  sdkerrors::Result<std::vector<Project>> ListProjects(const ctx::Context& ctx) const;
  sdkerrors::Result<Project> CreateProject(const ctx::Context& ctx, const CreateProjectInput& input) const;
  sdkerrors::Result<Project> GetProject(const ctx::Context& ctx, const std::string& project) const;
  sdkerrors::Result<Project> UpdateProject(const ctx::Context& ctx, const std::string& project,
                                           const UpdateProjectInput& input) const;
  // Sends the image as a multipart form; only .png, .jpg, .jpeg and .webp
  // get an image content type.
  sdkerrors::Error UploadProjectAvatar(const ctx::Context& ctx, const std::string& project,
                                       const std::string& filePath) const;
  sdkerrors::Error DeleteProjectAvatar(const ctx::Context& ctx, const std::string& project) const;
  sdkerrors::Result<std::vector<Channel>> ListProjectChannels(const ctx::Context& ctx, const std::string& project) const;
  sdkerrors::Result<Channel> GetProjectChannel(const ctx::Context& ctx, const std::string& project,
                                               const std::string& channel) const;
  // A blank channel lists every channel; page and limit are always sent.
  sdkerrors::Result<VersionList> ListProjectVersions(const ctx::Context& ctx, const std::string& project,
                                                     const std::string& channel, int page, int limit) const;
  sdkerrors::Result<ProjectVersion> GetProjectVersion(const ctx::Context& ctx, const std::string& project,
                                                      const std::string& channel, const std::string& version) const;
  sdkerrors::Error DeleteProjectVersion(const ctx::Context& ctx, const std::string& project,
                                        const std::string& channel, const std::string& version) const;
  sdkerrors::Error DeleteProject(const ctx::Context& ctx, const std::string& project) const;
  sdkerrors::Error Logout(const ctx::Context& ctx) const;
  sdkerrors::Result<CliTokenResult> ExchangeCliToken(const ctx::Context& ctx, const std::string& code,
                                                     const std::string& codeVerifier) const;

  // Upload sessions. CreateSession is for a project token (the project is
  // implied), CreateUserSession for a login token. A blank slug sends none.
  // A reply whose session ID is empty, "." or ".." is refused.
  sdkerrors::Result<Session> CreateSession(const ctx::Context& ctx, const std::string& channelSlug) const;
  sdkerrors::Result<Session> CreateUserSession(const ctx::Context& ctx, const std::string& project,
                                               const std::string& channelSlug) const;
  // Skipped (successfully, nothing sent) once a submit of this session on
  // this Client returned a version ID. A blank error message is not sent.
  sdkerrors::Error UpdateStatus(const ctx::Context& ctx, const std::string& sessionID, const std::string& status,
                                std::optional<std::int64_t> progress,
                                std::optional<std::string> errorMessage) const;
  // Submits a release version; absent artifacts are sent as null.
  sdkerrors::Result<SubmitResult> Submit(const ctx::Context& ctx, const std::string& sessionID,
                                         const std::string& versionNumber, const std::string& changelog,
                                         const std::optional<std::vector<Artifact>>& artifacts) const;
  // Submits a site version; no artifacts member when the list is empty.
  sdkerrors::Result<SubmitResult> SubmitSite(const ctx::Context& ctx, const std::string& sessionID,
                                             const std::string& versionNumber, const std::string& changelog,
                                             std::int64_t fileCount, const std::vector<Artifact>& artifacts) const;

  // Set once by New, never changed.
  const std::string baseURL;  // without trailing "/"
  const std::string token;
  const std::shared_ptr<http::Transport> transport;
  const Duration apiTimeout;

 private:
  friend std::shared_ptr<Client> New(std::string baseURL, std::string token,
                                     std::shared_ptr<http::Transport> transport, Duration apiTimeout);
  Client(std::string baseURL, std::string token, std::shared_ptr<http::Transport> transport, Duration apiTimeout);

  std::shared_ptr<SessionWriteState> sessionWrite(const std::string& sessionID) const;
  sdkerrors::Result<SubmitResult> submit(const ctx::Context& ctx, const std::string& sessionID,
                                         const text::OrderedJSON& body) const;

  mutable std::mutex sessionWritesMu_;
  mutable std::unordered_map<std::string, std::shared_ptr<SessionWriteState>> sessionWrites_;
};

// A Client for `baseURL` (trailing "/" removed) and `token` (may be empty).
// A null transport and a zero time-out take the defaults: a fresh
// http::Transport and 30 s.
std::shared_ptr<Client> New(std::string baseURL, std::string token,
                            std::shared_ptr<http::Transport> transport = nullptr,
                            Duration apiTimeout = Duration::zero());

}  // namespace pelmora::client
