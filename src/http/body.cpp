/*
 * Serves an in-memory body from an offset that Read advances and Rewind resets; Read returns 0 at
 * the end.
 */
#include "http/body.h"

#include <algorithm>
#include <cstring>

namespace pelmora::http {

sdkerrors::Result<size_t> StringBody::Read(char* buffer, size_t capacity) {
  size_t n = std::min(capacity, bytes_.size() - offset_);
  std::memcpy(buffer, bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

sdkerrors::Error StringBody::Rewind() {
  offset_ = 0;
  return {};
}

}  // namespace pelmora::http
