#include "client/client.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "text/quote.h"
#include "text/url.h"

namespace pelmora::client {

namespace {

using sdkerrors::Error;

constexpr Duration defaultAPITimeout = std::chrono::seconds(30);

// Error replies are read up to this size; the rest is not waited for.
constexpr size_t maxErrorBodyBytes = 64 * 1024;
// Larger successful replies are refused rather than held in memory.
constexpr size_t maxReplyBodyBytes = 32 * 1024 * 1024;
// An unread success body is drained up to this size so the connection can
// serve the next request.
constexpr size_t maxDiscardedBytes = 64 * 1024;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

std::string trimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The `code` of an {"error": {"code": "..."}} envelope, or "".
std::string envelopeCode(const std::string& body) {
  auto parsed = text::ParseJSON(body, true);
  if (!parsed || !parsed->is_object()) return "";
  const nlohmann::json& envelope = *parsed;
  auto error = envelope.find("error");
  if (error == envelope.end() || !error->is_object()) return "";
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return "";
  return code->get<std::string>();
}

// The reply as it arrives. What is kept, and how much is accepted before
// the transfer is stopped, depends on the status: an error reply is kept for
// its message, a success only when the caller decodes it.
class ReplySink final : public http::Receiver {
 public:
  explicit ReplySink(bool keepSuccessBody) : keepSuccessBody_(keepSuccessBody) {}

  bool Body(int status, std::string_view bytes) override {
    bool keep = !isSuccess(status) || keepSuccessBody_;
    size_t limit = !isSuccess(status) ? maxErrorBodyBytes : keepSuccessBody_ ? maxReplyBodyBytes : maxDiscardedBytes;
    size_t take = std::min(bytes.size(), limit - std::min(limit, received_));
    if (keep) body.append(bytes.data(), take);
    received_ += take;
    overflowed = take < bytes.size();
    return !overflowed;
  }

  std::string body;
  bool overflowed = false;

 private:
  bool keepSuccessBody_;
  size_t received_ = 0;
};

// The error of a request that got no usable reply, most telling first.
Error sendFailure(const ctx::Context& ctx, const ctx::Context& requestCtx, Duration apiTimeout,
                  const http::Request& request, const http::Outcome& sent, bool overflowed) {
  if (sent.BodyError) return sent.BodyError;
  if (requestCtx.Err() == ctx::DeadlineExceeded()) {
    return sdkerrors::Wrapf(ctx::DeadlineExceeded(), "API request timed out after {}s",
                            std::chrono::duration_cast<std::chrono::seconds>(apiTimeout).count());
  }
  if (ctx.Done()) return ctx.Cause();
  const std::string url = text::QuotedURL(request.URL);
  if (overflowed) return sdkerrors::Errorf("{} {}: reply larger than {} bytes", request.Method, url, maxReplyBodyBytes);
  return sdkerrors::Wrapf(sent.Err, "{} {}: {}", request.Method, url, sent.Err);
}

}  // namespace

Error DecodeReply(const std::string& body, const ReplyDecoder& out) {
  if (text::TrimSpace(body).empty()) return sdkerrors::New("decode API reply: empty body");
  auto reply = text::ParseJSON(body, true);
  if (!reply) return sdkerrors::Errorf("decode API reply: {}", reply.error());
  // null leaves the record as it is, as an empty reply would be.
  if (reply->is_null()) return {};
  try {
    out(*reply);
  } catch (const nlohmann::json::exception& e) {
    return sdkerrors::Errorf("decode API reply: {}", text::JSONFailure(e));
  }
  return {};
}

std::string APIError::Message() const { return fmt::format("Pelmora API error {}: {}", StatusCode, ReplyMessage); }

Client::Client(std::string baseURL, std::string token, std::shared_ptr<http::Transport> transport,
               Duration apiTimeout)
    : baseURL(trimTrailingSlashes(std::move(baseURL))),
      token(std::move(token)),
      transport(transport ? std::move(transport) : std::make_shared<http::Transport>()),
      apiTimeout(apiTimeout == Duration::zero() ? defaultAPITimeout : apiTimeout) {}

std::shared_ptr<Client> New(std::string baseURL, std::string token, std::shared_ptr<http::Transport> transport,
                            Duration apiTimeout) {
  return std::shared_ptr<Client>(new Client(std::move(baseURL), std::move(token), std::move(transport), apiTimeout));
}

Error Client::request(const ctx::Context& ctx, const std::string& method, const std::string& path,
                      const JSONBody& body, const ReplyDecoder& out) const {
  std::optional<http::StringBody> encoded;
  if (const auto* map = std::get_if<nlohmann::json>(&body)) encoded.emplace(text::EncodeJSON(*map, false));
  if (const auto* record = std::get_if<text::OrderedJSON>(&body)) encoded.emplace(text::EncodeJSON(*record, false));
  return requestBody(ctx, method, path, encoded ? &*encoded : nullptr, "application/json", out);
}

Error Client::requestBody(const ctx::Context& ctx, const std::string& method, const std::string& path,
                          http::BodyReader* body, const std::string& contentType, const ReplyDecoder& out) const {
  auto [requestCtx, cancelRequest] = ctx::WithTimeout(ctx, apiTimeout);
  const http::Request request{
      .Method = method,
      .URL = baseURL + path,
      .Headers = {"Content-Type: " + contentType, "Authorization: Bearer " + token,
                  fmt::format("User-Agent: pelmora/{}", buildinfo::Version())},
      .Body = body};
  if (auto err = http::CheckRequest(request)) return err;

  ReplySink reply(static_cast<bool>(out));
  http::Outcome sent = transport->Acquire()->Send(requestCtx, request, reply);
  if (sent.Status != 0 && !isSuccess(sent.Status)) {
    // What arrived of an error reply is enough to report it.
    return sdkerrors::Make<APIError>(sent.Status, envelopeCode(reply.body), text::TrimSpace(reply.body));
  }
  if (sent.Status != 0 && !out) return {};
  if (sent.Err) return sendFailure(ctx, requestCtx, apiTimeout, request, sent, reply.overflowed);
  return DecodeReply(reply.body, out);
}

}  // namespace pelmora::client
