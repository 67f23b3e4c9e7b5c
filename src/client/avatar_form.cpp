/*
 * Builds a multipart form with one "avatar" part and serves it as three regions in a row: a
 * prepared head (boundary line and part headers), the file's bytes read at their own offset, and a
 * prepared tail (the closing boundary). Open checks that the path is a regular file, draws a
 * random boundary and fixes head and tail before anything is sent. Size adds up the three lengths,
 * so the body's length is known in advance. Read serves from whichever region offset_ falls in,
 * and Rewind resets offset_ so the same form can be sent again.
 */
#include "client/avatar_form.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "text/hex.h"

namespace pelmora::client {

namespace {

using sdkerrors::Error;

// The filename parameter: double quotes become "_", and so do line breaks,
// which would otherwise end the part's header early.
std::string filenameParameter(std::string name) {
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '"' || c == '\r' || c == '\n'; }, '_');
  return name;
}

std::string lower(std::string text) {
  // Each char is cast to unsigned char before std::tolower, because passing a negative char value
  // is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string PathBaseName(const std::string& path) {
  // "C:\\img\\a.png" gives "a.png"; a path with no separator is returned whole, and one ending in
  // a separator gives "".
  auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string AvatarContentType(const std::string& baseName) {
  auto dot = baseName.rfind('.');
  // rfind takes the last dot, so "logo.tar.PNG" gives ".png", which maps to "image/png"; a name
  // with no dot gives "".
  std::string extension = dot == std::string::npos ? "" : lower(baseName.substr(dot));
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".webp") return "image/webp";
  return "";
}

sdkerrors::Result<AvatarForm> AvatarForm::Open(const std::string& path) {
  auto file = platform::File::OpenRead(path);
  if (!file) return file.error();
  auto info = (*file)->Info();
  if (!info) return info.error();
  // Size later relies on info->Size, so anything other than a regular file is refused before the
  // form is built.
  if (!info->Regular) return sdkerrors::Errorf("read {}: not a regular file", path);

  auto boundary = text::RandomHex(30);
  if (!boundary) return boundary.error();
  std::string baseName = PathBaseName(path);
  std::string head = fmt::format("--{}\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"{}\"\r\n",
                                 *boundary, filenameParameter(baseName));
  std::string contentType = AvatarContentType(baseName);
  // An unknown extension leaves the part with no Content-Type header at all.
  if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
  head += "\r\n";
  std::string tail = fmt::format("\r\n--{}--\r\n", *boundary);
  return AvatarForm(std::move(*file), info->Size, path, std::move(*boundary), std::move(head), std::move(tail));
}

AvatarForm::AvatarForm(std::unique_ptr<platform::File> file, std::int64_t fileSize, std::string path,
                       std::string boundary, std::string head, std::string tail)
    : file_(std::move(file)),
      fileSize_(fileSize),
      path_(std::move(path)),
      boundary_(std::move(boundary)),
      head_(std::move(head)),
      tail_(std::move(tail)) {}

std::string AvatarForm::ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

std::int64_t AvatarForm::Size() const {
  return static_cast<std::int64_t>(head_.size()) + fileSize_ + static_cast<std::int64_t>(tail_.size());
}

sdkerrors::Result<size_t> AvatarForm::Read(char* buffer, size_t capacity) {
  auto headSize = static_cast<std::int64_t>(head_.size());
  if (offset_ < headSize) {
    // A call returns bytes from one region only; near the end of the head, it returns just the
    // rest of the head even when capacity is larger.
    size_t n = std::min(capacity, static_cast<size_t>(headSize - offset_));
    std::memcpy(buffer, head_.data() + offset_, n);
    offset_ += static_cast<std::int64_t>(n);
    return n;
  }
  std::int64_t fileEnd = headSize + fileSize_;
  if (offset_ < fileEnd) {
    size_t wanted = std::min(capacity, static_cast<size_t>(fileEnd - offset_));
    // The file is read by absolute position, so its file pointer never matters and Rewind needs no
    // seek.
    auto n = file_->ReadAt(buffer, wanted, offset_ - headSize);
    if (!n) return n.error();
    // A zero read before fileEnd means the file is now shorter than its size at Open; it fails
    // here rather than sending fewer bytes than Size announced.
    if (*n == 0) return sdkerrors::Errorf("read {}: file shrank while it was sent", path_);
    offset_ += static_cast<std::int64_t>(*n);
    return *n;
  }
  auto tailOffset = static_cast<size_t>(offset_ - fileEnd);
  // At the end, offset_ equals Size(), so tailOffset equals tail_.size() and n is 0, which marks
  // the end of the body.
  size_t n = std::min(capacity, tail_.size() - tailOffset);
  std::memcpy(buffer, tail_.data() + tailOffset, n);
  offset_ += static_cast<std::int64_t>(n);
  return n;
}

Error AvatarForm::Rewind() {
  offset_ = 0;
  return {};
}

}  // namespace pelmora::client
