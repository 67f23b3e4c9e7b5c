// The upload-url replies the transfer engine decodes: the upload task
// ("init", "complete", "status") and the signed part URLs ("parts").
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/client.h"
#include "fuzz_check.h"
#include "transfer/actions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  const std::string body(reinterpret_cast<const char*>(data), size);
  transfer::UploadTask task;
  (void)client::DecodeReply(body, client::DecodeInto(task));
  transfer::SignedParts parts;
  (void)client::DecodeReply(body, client::DecodeInto(parts));
  return 0;
}
