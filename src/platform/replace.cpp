#include "platform/replace.h"

#include "platform/files.h"
#include "platform/paths.h"

namespace pelmora::platform {

sdkerrors::Error ReplaceContents(const std::string& path, std::string_view bytes) {
  auto [directory, name] = SplitPath(path);
  auto created = OutputFile::CreateNew(directory, "." + name + ".", ".tmp");
  if (!created) return created.error();
  OutputFile& file = **created;
  sdkerrors::Error err = file.Write(bytes);
  if (!err) err = file.Sync();
  if (!err) err = file.Close();
  if (!err) err = RenameOver(file.Path(), path);
  if (err) {
    // The first failure is the one to report; a leftover temporary file is only clutter.
    (void)RemoveFile(file.Path());
    return err;
  }
  return SyncDirectory(directory);
}

}  // namespace pelmora::platform
