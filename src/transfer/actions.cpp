#include "client/upload_api.h"

#include <random>

#include "client/escape.h"

namespace pelmora::client {

namespace {

constexpr auto firstRetryDelay = std::chrono::milliseconds(500);
constexpr auto maxJitter = std::chrono::milliseconds(150);

void requireObject(const nlohmann::json& json, const char* record) {
  if (!json.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("expected an object for ") + record + ", got " +
                                                      json.type_name(), &json);
  }
}

// Reads `key` into `field` when present and not null; another type throws.
template <class T>
void readMember(const nlohmann::json& json, const char* key, T& field) {
  auto member = json.find(key);
  if (member != json.end() && !member->is_null()) member->get_to(field);
}

Duration jitter() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<Duration::rep> draw(0, Duration(maxJitter).count() - 1);
  return Duration(draw(generator));
}

}  // namespace

void from_json(const nlohmann::json& json, uploadTask& task) {
  requireObject(json, "upload task");
  readMember(json, "task_id", task.ID);
  readMember(json, "storage_key", task.Key);
  readMember(json, "mode", task.Mode);
  readMember(json, "part_size", task.PartSize);
  readMember(json, "part_count", task.PartCount);
  readMember(json, "status", task.Status);
}

nlohmann::json ToJSON(const uploadPart& part) { return {{"partNumber", part.Number}, {"etag", part.ETag}}; }

void from_json(const nlohmann::json& json, signedParts& parts) {
  requireObject(json, "signed parts");
  auto list = json.find("parts");
  if (list == json.end() || list->is_null()) return;
  if (!list->is_array()) {
    throw nlohmann::json::type_error::create(302, std::string("expected an array of parts, got ") + list->type_name(),
                                             &json);
  }
  for (const auto& part : *list) {
    requireObject(part, "signed part");
    std::string url;
    readMember(part, "url", url);
    parts.URLs.push_back(std::move(url));
  }
}

sdkerrors::Error uploadAction(const Client& client, const ctx::Context& ctx, const std::string& sessionID,
                              const nlohmann::json& body, const ReplyDecoder& out) {
  return client.request(ctx, "POST", "/api/sessions/" + PathEscape(sessionID) + "/upload-url", JSONBody(body), out);
}

bool retryUploadAPI(const sdkerrors::Error& err) {
  const APIError* apiError = err.Find<APIError>();
  if (!apiError) return true;
  return apiError->StatusCode == 429 || apiError->StatusCode >= 500 || apiError->Code == "UPLOAD_BUSY";
}

Duration retryDelay(int attempt) {
  unsigned shift = static_cast<unsigned>(attempt - 1);
  // Doubling is uncapped; like any 64-bit count it wraps once it overflows.
  auto base = shift >= 64 ? 0 : static_cast<Duration::rep>(static_cast<std::uint64_t>(Duration(firstRetryDelay).count()) << shift);
  return Duration(base) + jitter();
}

}  // namespace pelmora::client
