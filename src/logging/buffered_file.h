#pragma once

#include <string>
#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::logging {

// An open file written through a 4,096-byte buffer. The first write error
// sticks: every later Write and Flush returns it and writes nothing.
class BufferedFile {
 public:
  static constexpr std::size_t bufferSize = 4096;

  BufferedFile(int fd, std::string path);
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile();

  sdkerrors::Error Write(std::string_view bytes);
  sdkerrors::Error Flush();
  // Closes without flushing; later writes fail.
  sdkerrors::Error Close();

 private:
  sdkerrors::Error writeThrough(std::string_view bytes);

  int fd_;
  std::string path_;
  std::string buffer_;
  sdkerrors::Error err_;
};

}  // namespace pelmora::logging
