// Release manifests as the upgrade reads them. A refusal reads as the
// client's own text, without the JSON library's internal tag.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "update/service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = pelmora::update::decodeManifest(std::string(reinterpret_cast<const char*>(data), size));
  if (manifest) return 0;
  std::string message = manifest.error().Message();
  // The reason may quote the input, so only a tag the input did not carry counts.
  const bool inputHasTag = std::string_view(reinterpret_cast<const char*>(data), size).find("[json.exception") !=
                           std::string_view::npos;
  FUZZ_CHECK(!message.empty() && (inputHasTag || message.find("[json.exception") == std::string::npos));
  return 0;
}
