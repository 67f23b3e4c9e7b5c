/*
 * Holds the file helpers shared by both platforms: comparing file identities, testing a reparse
 * tag, and reading a whole file.
 */
#include "platform/files.h"

namespace pelmora::platform {

bool SameFile(const FileInfo& a, const FileInfo& b) { return a.Device == b.Device && a.Inode == b.Inode; }

// The name-surrogate bit of a reparse tag (IsReparseTagNameSurrogate).
bool ReparseTagIsLink(std::uint32_t tag) { return (tag & 0x20000000u) != 0; }

sdkerrors::Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = File::OpenRead(path);
  if (!file) return file.error();
  std::string content;
  char buffer[16384];
  for (;;) {
    // Each read starts at the number of bytes gathered so far. The file is therefore read in steps
    // of up to 16 KiB until a read returns 0.
    auto read = (*file)->ReadAt(buffer, sizeof buffer, static_cast<std::int64_t>(content.size()));
    if (!read) return read.error();
    if (*read == 0) return content;
    content.append(buffer, *read);
  }
}

}  // namespace pelmora::platform
