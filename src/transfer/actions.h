#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "ctx/context.h"
#include "sdkerrors/error.h"

namespace pelmora::transfer {

using client::Duration;

// The reply of "init", "complete" and "status".
struct UploadTask {
  std::string ID;    // task_id: must be the request_id sent in "init"
  std::string Key;   // storage_key
  std::string Mode;  // mode: "single" or "multipart"
  std::int64_t PartSize = 0;
  int PartCount = 0;
  std::string Status;  // "completed" once the object is complete
};
void from_json(const nlohmann::json& json, UploadTask& task);

// One finished part, as "complete" lists it.
struct UploadPart {
  int Number = 0;    // partNumber, from 1
  std::string ETag;  // etag, without quotes
};
nlohmann::json ToJSON(const UploadPart& part);

// The "parts" request for the given part numbers (from 1).
nlohmann::json partsRequest(const std::string& taskID, const std::vector<int>& partNumbers);

// The reply of "parts": one signed URL per requested part.
struct SignedParts {
  std::vector<std::string> URLs;
};
void from_json(const nlohmann::json& json, SignedParts& parts);

// POSTs `body` (a map: keys go out sorted) to the session's upload-url
// endpoint through the request core and decodes a 2xx reply with `out`
// (none: the reply is not read).
sdkerrors::Error uploadAction(const client::Client& api, const ctx::Context& ctx, const std::string& sessionID,
                              const nlohmann::json& body, const client::ReplyDecoder& out);

// Whether an upload-url failure is worth another attempt: anything but an
// APIError, a 429 or 5xx status, or the code "UPLOAD_BUSY".
bool retryUploadAPI(const sdkerrors::Error& err);

// The pause before retry `attempt` (from 1): 500 ms doubled per earlier
// retry, uncapped, plus 0 to 150 ms of jitter.
Duration retryDelay(int attempt);

}  // namespace pelmora::transfer
