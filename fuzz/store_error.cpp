// The object store's XML error documents, as a failed PUT reads them. Any
// body reads without fault, and reads the same twice.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "transfer/store_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto first = pelmora::transfer::ParseStoreError(body);
  auto again = pelmora::transfer::ParseStoreError(body);
  FUZZ_CHECK(first.Code == again.Code && first.Message == again.Message);
  FUZZ_CHECK(first.Code.size() <= size && first.Message.size() <= size);
  return 0;
}
