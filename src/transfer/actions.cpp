#include "transfer/actions.h"

#include <random>

#include "client/escape.h"
#include "text/json_members.h"

namespace pelmora::transfer {

namespace {

constexpr auto firstRetryDelay = std::chrono::milliseconds(500);
constexpr auto maxJitter = std::chrono::milliseconds(150);

Duration jitter() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<Duration::rep> draw(0, Duration(maxJitter).count() - 1);
  return Duration(draw(generator));
}

struct SignedPart {
  std::string URL;
};

void from_json(const nlohmann::json& json, SignedPart& part) {
  text::ReadMembers(json, text::Form("signed part", {"url"}, std::tie(part.URL)));
}

}  // namespace

void from_json(const nlohmann::json& json, UploadTask& task) {
  auto form = text::Form("upload task", {"task_id", "storage_key", "mode", "part_size", "part_count", "status"},
                         std::tie(task.ID, task.Key, task.Mode, task.PartSize, task.PartCount, task.Status));
  text::ReadMembers(json, form);
}

nlohmann::json ToJSON(const UploadPart& part) { return {{"partNumber", part.Number}, {"etag", part.ETag}}; }

nlohmann::json partsRequest(const std::string& taskID, const std::vector<int>& partNumbers) {
  return {{"action", "parts"}, {"task_id", taskID}, {"part_numbers", partNumbers}};
}

void from_json(const nlohmann::json& json, SignedParts& parts) {
  std::vector<SignedPart> listed;
  text::ReadMembers(json, text::Form("signed parts", {"parts"}, std::tie(listed)));
  for (auto& part : listed) parts.URLs.push_back(std::move(part.URL));
}

sdkerrors::Error uploadAction(const client::Client& api, const ctx::Context& ctx, const std::string& sessionID,
                              const nlohmann::json& body, const client::ReplyDecoder& out) {
  return api.request(ctx, "POST", "/api/sessions/" + client::PathEscape(sessionID) + "/upload-url",
                     client::JSONBody(body), out);
}

bool retryUploadAPI(const sdkerrors::Error& err) {
  const client::APIError* apiError = err.Find<client::APIError>();
  if (!apiError) return true;
  return apiError->StatusCode == 429 || apiError->StatusCode >= 500 || apiError->Code == "UPLOAD_BUSY";
}

Duration retryDelay(int attempt) {
  unsigned shift = static_cast<unsigned>(attempt - 1);
  // Doubling is uncapped; like any 64-bit count it wraps once it overflows.
  auto base = shift >= 64 ? 0 : static_cast<Duration::rep>(static_cast<std::uint64_t>(Duration(firstRetryDelay).count()) << shift);
  return Duration(base) + jitter();
}

}  // namespace pelmora::transfer
