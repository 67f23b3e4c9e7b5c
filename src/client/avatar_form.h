#pragma once

#include <memory>
#include <string>

#include "http/body.h"
#include "platform/files.h"
#include "sdkerrors/error.h"

namespace pelmora::client {

// A multipart form with one part "avatar" holding an image file, streamed
// from the file as it is sent. The file stays open while the form lives.
class AvatarForm final : public http::BodyReader {
 public:
  static sdkerrors::Result<AvatarForm> Open(const std::string& path);

  // "multipart/form-data; boundary=..." with this form's random boundary.
  std::string ContentType() const;

  std::int64_t Size() const override;
  sdkerrors::Result<size_t> Read(char* buffer, size_t capacity) override;
  sdkerrors::Error Rewind() override;

 private:
  AvatarForm(std::unique_ptr<platform::File> file, std::int64_t fileSize, std::string path, std::string boundary,
             std::string head, std::string tail);

  std::unique_ptr<platform::File> file_;
  std::int64_t fileSize_;
  std::string path_;
  std::string boundary_;
  std::string head_;  // boundary line and part headers
  std::string tail_;  // closing boundary
  std::int64_t offset_ = 0;
};

// The part's media type for an avatar file name: by its lower-cased
// extension, "" for anything but .png, .jpg, .jpeg and .webp.
std::string AvatarContentType(const std::string& baseName);

// The last element of a path; both "/" and "\" separate elements.
std::string PathBaseName(const std::string& path);

}  // namespace pelmora::client
