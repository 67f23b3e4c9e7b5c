#include <map>

#include "client/client.h"
#include "client/escape.h"
#include "text/quote.h"

namespace pelmora::client {

namespace {

using sdkerrors::Error;
using sdkerrors::Result;
using text::OrderedJSON;

bool isBlank(const std::string& value) { return text::TrimSpace(value).empty(); }

OrderedJSON sessionBody(const std::string& channelSlug) {
  OrderedJSON body = OrderedJSON::object();
  if (!isBlank(channelSlug)) body["channel_slug"] = channelSlug;
  return body;
}

// Session IDs come from the service: escaped like every other segment.
std::string sessionPath(const std::string& sessionID, const char* action) {
  return "/api/sessions/" + PathEscape(sessionID) + "/" + action;
}

// An ID that is empty, "." or ".." would name the sessions collection or
// its parent once in a path: escaping does not help, as a server may decode
// "%2E" before it resolves dot segments. Nothing can be sent for such a
// session, not even that it failed.
Result<Session> usableSession(Session session) {
  const std::string& id = session.SessionID;
  if (id.empty() || id == "." || id == "..") {
    return sdkerrors::Errorf(
        "invalid upload session response: session ID {} cannot be used, so the session cannot be marked failed",
        text::Quote(id));
  }
  return session;
}

// Status and submit bodies are maps, written in key order; the records
// inside keep their declared order.
OrderedJSON mapBody(const std::map<std::string, OrderedJSON>& members) {
  OrderedJSON body = OrderedJSON::object();
  for (const auto& [key, value] : members) body[key] = value;
  return body;
}

}  // namespace

std::shared_ptr<SessionWriteState> Client::sessionWrite(const std::string& sessionID) const {
  std::lock_guard lock(sessionWritesMu_);
  auto& state = sessionWrites_[sessionID];
  if (!state) state = std::make_shared<SessionWriteState>();
  return state;
}

Result<Session> Client::CreateSession(const ctx::Context& ctx, const std::string& channelSlug) const {
  Session session;
  if (auto err = request(ctx, "POST", "/api/sessions", sessionBody(channelSlug), DecodeInto(session))) return err;
  return usableSession(std::move(session));
}

Result<Session> Client::CreateUserSession(const ctx::Context& ctx, const std::string& project,
                                         const std::string& channelSlug) const {
  Session session;
  std::string path = "/api/cli/projects/" + PathEscape(project) + "/sessions";
  if (auto err = request(ctx, "POST", path, sessionBody(channelSlug), DecodeInto(session))) return err;
  return usableSession(std::move(session));
}

Error Client::UpdateStatus(const ctx::Context& ctx, const std::string& sessionID, const std::string& status,
                           std::optional<std::int64_t> progress, std::optional<std::string> errorMessage) const {
  auto state = sessionWrite(sessionID);
  std::lock_guard lock(state->mu);
  if (state->completed) return {};
  std::map<std::string, OrderedJSON> body = {{"status", status}};
  if (progress) body["progress"] = *progress;
  if (errorMessage && !isBlank(*errorMessage)) body["error_message"] = *errorMessage;
  return request(ctx, "PATCH", sessionPath(sessionID, "status"), mapBody(body), {});
}

Result<SubmitResult> Client::Submit(const ctx::Context& ctx, const std::string& sessionID,
                                    const std::string& versionNumber, const std::string& changelog,
                                    const std::optional<std::vector<Artifact>>& artifacts) const {
  std::map<std::string, OrderedJSON> body = {{"version_number", versionNumber},
                                             {"artifacts", artifacts ? ToJSON(*artifacts) : OrderedJSON(nullptr)}};
  if (!isBlank(changelog)) body["changelog"] = changelog;
  return submit(ctx, sessionID, mapBody(body));
}

Result<SubmitResult> Client::SubmitSite(const ctx::Context& ctx, const std::string& sessionID,
                                        const std::string& versionNumber, const std::string& changelog,
                                        std::int64_t fileCount, const std::vector<Artifact>& artifacts) const {
  std::map<std::string, OrderedJSON> body = {{"version_number", versionNumber}, {"file_count", fileCount}};
  if (!artifacts.empty()) body["artifacts"] = ToJSON(artifacts);
  if (!isBlank(changelog)) body["changelog"] = changelog;
  return submit(ctx, sessionID, mapBody(body));
}

// Holds the session's lock for the whole request, so a status update that
// is already sending finishes first and one waiting behind it sees the
// outcome.
Result<SubmitResult> Client::submit(const ctx::Context& ctx, const std::string& sessionID,
                                    const OrderedJSON& body) const {
  auto state = sessionWrite(sessionID);
  std::lock_guard lock(state->mu);
  SubmitResult result;
  if (auto err = request(ctx, "POST", sessionPath(sessionID, "submit"), body, DecodeInto(result))) return err;
  if (!result.VersionID.empty()) state->completed = true;
  return result;
}

}  // namespace pelmora::client
