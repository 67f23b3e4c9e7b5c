#include "platform/files.h"

#include "platform/paths.h"

namespace pelmora::platform {

bool SameFile(const FileInfo& a, const FileInfo& b) { return a.Device == b.Device && a.Inode == b.Inode; }

sdkerrors::Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = File::OpenRead(path);
  if (!file) return file.error();
  std::string content;
  char buffer[16384];
  for (;;) {
    auto read = (*file)->ReadAt(buffer, sizeof buffer, static_cast<std::int64_t>(content.size()));
    if (!read) return read.error();
    if (*read == 0) return content;
    content.append(buffer, *read);
  }
}

sdkerrors::Error WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  auto [directory, name] = SplitPath(path);
  auto file = OutputFile::CreateNew(directory, name + ".", ".tmp");
  if (!file) return file.error();
  std::string temporary = (*file)->Path();
  sdkerrors::Error err = (*file)->SetPermissions(mode);
  if (!err) err = (*file)->Write(bytes);
  if (!err) err = (*file)->Sync();
  if (!err) err = (*file)->Close();
  if (!err) err = RenameFile(temporary, path);
  if (err) {
    file->reset();
    // The first failure is the one to report; a leftover temporary file is only clutter.
    (void)RemoveFile(temporary);
  }
  return err;
}

}  // namespace pelmora::platform
