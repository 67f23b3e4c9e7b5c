/*
 * Checks for and refuses links on POSIX by asking about the final path entry itself. lstat reports
 * on that entry, and O_NOFOLLOW makes open fail there.
 */
#include "platform/links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace pelmora::platform {

sdkerrors::Result<bool> IsLink(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return SystemError("lstat", path, errno);
  return S_ISLNK(info.st_mode);
}

sdkerrors::Result<std::unique_ptr<File>> File::OpenReadNoFollow(const std::string& path) {
  // O_NOFOLLOW applies only to the last component; symbolic links earlier in the path are still
  // followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return SystemError("open", path, errno);
  return std::unique_ptr<File>(new File(fd, path));
}

}  // namespace pelmora::platform
