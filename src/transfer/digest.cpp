/*
 * Hashes bytes in the order given, starting a fresh SHA-256 every partSize bytes and keeping each
 * finished part's digest. Finish then returns either the single hash in hex or the composite of
 * the part digests.
 */
#include "transfer/digest.h"

#include <algorithm>

#include "text/hex.h"

namespace pelmora::transfer {

std::string compositeDigest(const std::vector<platform::Digest>& parts) {
  platform::Sha256 hasher;
  for (const auto& part : parts) {
    hasher.Update(std::string_view(reinterpret_cast<const char*>(part.data()), part.size()));
  }
  return text::Hex(hasher.Finish()) + "-" + std::to_string(parts.size());
}

UploadDigest::UploadDigest(std::int64_t partSize)
    : partSize_(partSize), hasher_(std::make_unique<platform::Sha256>()) {}

void UploadDigest::Update(std::string_view bytes) {
  while (!bytes.empty()) {
    // A full part closes only when more bytes arrive, so partSize 4 over 10 bytes gives parts of
    // 4, 4 and 2, and 8 bytes gives two parts, not a third empty one.
    if (partSize_ > 0 && inPart_ == partSize_) endPart();
    std::int64_t room = partSize_ > 0 ? partSize_ - inPart_ : static_cast<std::int64_t>(bytes.size());
    auto taken = static_cast<size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(bytes.size())));
    hasher_->Update(bytes.substr(0, taken));
    inPart_ += static_cast<std::int64_t>(taken);
    bytes.remove_prefix(taken);
  }
}

std::string UploadDigest::Finish() {
  if (partSize_ == 0) return text::Hex(hasher_->Finish());
  if (inPart_ > 0) endPart();
  return compositeDigest(parts_);
}

void UploadDigest::endPart() {
  parts_.push_back(hasher_->Finish());
  hasher_ = std::make_unique<platform::Sha256>();
  inPart_ = 0;
}

}  // namespace pelmora::transfer
