#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "sdkerrors/error.h"

namespace pelmora::logging {

// An open file written through a 4,096-byte buffer. The first write error
// sticks: every later Write and Flush returns it and writes nothing.
class BufferedFile {
 public:
  static constexpr std::size_t bufferSize = 4096;

  explicit BufferedFile(std::unique_ptr<platform::OutputFile> file);
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  sdkerrors::Error Write(std::string_view bytes);
  sdkerrors::Error Flush();
  // Closes without flushing; later writes fail.
  sdkerrors::Error Close();

 private:
  sdkerrors::Error writeThrough(std::string_view bytes);

  std::unique_ptr<platform::OutputFile> file_;
  std::string buffer_;
  sdkerrors::Error err_;
};

}  // namespace pelmora::logging
