#include "logging/buffered_file.h"


namespace pelmora::logging {

BufferedFile::BufferedFile(std::unique_ptr<platform::OutputFile> file) : file_(std::move(file)) {
  buffer_.reserve(bufferSize);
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

sdkerrors::Error BufferedFile::Close() { return file_->Close(); }

sdkerrors::Error BufferedFile::writeThrough(std::string_view bytes) {
  err_ = file_->Write(bytes);
  return err_;
}

}  // namespace pelmora::logging
