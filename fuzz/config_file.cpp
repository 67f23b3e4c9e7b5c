// The content of config.json as every command reads it. A refusal reads as
// the client's own text; a record that decodes is written back and read
// again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "fuzz_check.h"
#include "text/json.h"

namespace {

using pelmora::config::FileConfig;

std::string encode(const FileConfig& record) {
  pelmora::text::OrderedJSON document = pelmora::text::OrderedJSON::object();
  document["base_url"] = record.BaseURL;
  document["user_token"] = record.UserToken;
  document["email"] = record.Email;
  document["expires_at"] = record.ExpiresAt;
  return pelmora::text::EncodeJSON(document, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = pelmora::config::DecodeFileConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) {
    std::string message = record.error().Message();
    // The reason may quote the input, so only a tag the input did not carry counts.
    const bool inputHasTag = std::string_view(reinterpret_cast<const char*>(data), size).find("[json.exception") !=
                             std::string_view::npos;
    FUZZ_CHECK(!message.empty() && (inputHasTag || message.find("[json.exception") == std::string::npos));
    return 0;
  }
  auto again = pelmora::config::DecodeFileConfig(encode(*record));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(encode(*again) == encode(*record));
  return 0;
}
