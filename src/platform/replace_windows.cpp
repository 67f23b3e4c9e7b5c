#include "platform/replace.h"

#include <filesystem>
#include <system_error>

#include "platform/windows_support.h"

namespace pelmora::platform {

sdkerrors::Result<std::string> FinalLinkTarget(const std::string& path) {
  std::error_code error;
  std::filesystem::path native(std::u8string(path.begin(), path.end()));
  if (!std::filesystem::is_symlink(native, error)) return path;
  auto resolved = std::filesystem::weakly_canonical(native, error);
  if (error) return sdkerrors::Errorf("readlink {}: {}", path, error.message());
  return windows::NarrowPath(resolved);
}

sdkerrors::Error RenameOver(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(windows::WidePath(from).c_str(), windows::WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return windows::Failure("rename", from + " " + to, ::GetLastError());
  }
  return {};
}

// MOVEFILE_WRITE_THROUGH already made the rename durable.
sdkerrors::Error SyncDirectory(const std::string&) { return {}; }

// Files take the folder's inherited access; there are no modes to keep.
sdkerrors::Error CopyModeAndGroup(const std::string&, const std::string&) { return {}; }

}  // namespace pelmora::platform
