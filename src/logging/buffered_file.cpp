#include "logging/buffered_file.h"

#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace pelmora::logging {

BufferedFile::BufferedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buffer_.reserve(bufferSize); }

BufferedFile::~BufferedFile() {
  if (fd_ >= 0) ::close(fd_);
}

sdkerrors::Error BufferedFile::Write(std::string_view bytes) {
  if (err_) return err_;
  while (bytes.size() > bufferSize - buffer_.size()) {
    // Too big for what is left: a write larger than the whole buffer goes
    // straight to the file, anything else tops the buffer up first.
    if (buffer_.empty()) return writeThrough(bytes);
    std::size_t room = bufferSize - buffer_.size();
    buffer_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    if (auto err = Flush()) return err;
  }
  buffer_.append(bytes);
  return {};
}

sdkerrors::Error BufferedFile::Flush() {
  if (err_) return err_;
  if (buffer_.empty()) return {};
  auto err = writeThrough(buffer_);
  buffer_.clear();
  return err;
}

sdkerrors::Error BufferedFile::Close() {
  if (fd_ < 0) return sdkerrors::Errorf("close {}: file already closed", path_);
  int result = ::close(fd_);
  fd_ = -1;
  if (result != 0) return platform::SystemError("close", path_, errno);
  return {};
}

sdkerrors::Error BufferedFile::writeThrough(std::string_view bytes) {
  if (fd_ < 0) err_ = sdkerrors::Errorf("write {}: file already closed", path_);
  while (!err_ && !bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      err_ = platform::SystemError("write", path_, errno);
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  return err_;
}

}  // namespace pelmora::logging
