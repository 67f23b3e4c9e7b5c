/*
 * Windows versions of the replacement helpers. FinalLinkTarget resolves a link through
 * std::filesystem, and RenameOver moves with MoveFileExW. SyncDirectory and CopyModeAndGroup do
 * nothing, because the write-through move makes the directory sync needless.
 */
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/errors.h"
#include "platform/replace.h"
#include "platform/wide.h"

namespace pelmora::platform {

sdkerrors::Result<std::string> FinalLinkTarget(const std::string& path) {
  std::error_code error;
  std::filesystem::path native(Widen(path));
  // is_symlink returns false when the path is missing or cannot be queried, so such a path comes
  // back unchanged.
  if (!std::filesystem::is_symlink(native, error)) return path;
  // weakly_canonical follows every link and normalises the result; its error code feeds the
  // message.
  auto resolved = std::filesystem::weakly_canonical(native, error);
  if (error) return SystemError("readlink", path, error.value());
  return Narrow(resolved.wstring());
}

sdkerrors::Error RenameOver(const std::string& from, const std::string& to) {
  // REPLACE_EXISTING lets the move overwrite `to`; WRITE_THROUGH returns only after the move is
  // flushed.
  if (!MoveFileExW(VerbatimPath(from).c_str(), VerbatimPath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastSystemError("rename", from + " " + to);
  }
  return {};
}

// MOVEFILE_WRITE_THROUGH already made the rename durable.
sdkerrors::Error SyncDirectory(const std::string&) { return {}; }

// Files take the folder's inherited access; there are no modes to keep.
sdkerrors::Error CopyModeAndGroup(const std::string&, const std::string&) { return {}; }

}  // namespace pelmora::platform
