#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"

namespace pelmora::transfer {

// The digest of a file sent in parts: parts go out concurrently, so no
// hash of the whole file can be formed in order while they are read. It is
// the SHA-256 over the parts' binary SHA-256 digests in part order, written
// "<64 hex>-<part count>", as object stores give multipart checksums.
std::string compositeDigest(const std::vector<platform::Digest>& parts);

// The digest of bytes given in order, in the form their upload gave: a
// plain SHA-256 in hex for a file sent in one piece (`partSize` 0), else
// the composite digest of its parts of `partSize` bytes.
class UploadDigest {
 public:
  explicit UploadDigest(std::int64_t partSize);
  void Update(std::string_view bytes);
  // The hasher is spent afterwards.
  std::string Finish();

 private:
  void endPart();

  std::int64_t partSize_;
  std::int64_t inPart_ = 0;
  std::unique_ptr<platform::Sha256> hasher_;
  std::vector<platform::Digest> parts_;
};

}  // namespace pelmora::transfer
