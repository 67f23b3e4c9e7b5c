/*
 * Windows versions of the link check and the no-follow open. Both go by the reparse-point
 * attribute of the final path entry and pass paths to the wide-character API.
 */
#include "platform/links.h"

#include "platform/platform.h"
#include "platform/windows_support.h"

namespace pelmora::platform {

sdkerrors::Result<bool> IsLink(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(windows::WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return windows::Failure("lstat", path, ::GetLastError());
  // Any reparse point counts, so a junction or mount point reports true just as a symbolic link
  // does.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

sdkerrors::Result<std::unique_ptr<File>> File::OpenReadNoFollow(const std::string& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused.
  HANDLE handle = ::CreateFileW(windows::WidePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windows::Failure("open", path, ::GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // The handle refers to the entry itself rather than its target, so this tag shows whether it is
  // a link; a reparse point is closed and refused.
  if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    return windows::Failure("open", path, ERROR_CANT_ACCESS_FILE);
  }
  return std::unique_ptr<File>(new File(reinterpret_cast<std::intptr_t>(handle), path));
}

}  // namespace pelmora::platform
