#include "platform/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/errors.h"

namespace pelmora::platform {

namespace {

// Past this many links the chain is taken for a loop, as the kernel does.
constexpr int linkLimit = 40;

std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

}  // namespace

sdkerrors::Result<std::string> FinalLinkTarget(const std::string& path) {
  std::string current = path;
  for (int followed = 0; followed <= linkLimit; ++followed) {
    char target[PATH_MAX];
    ssize_t length = ::readlink(current.c_str(), target, sizeof target);
    if (length < 0) {
      if (errno == EINVAL || errno == ENOENT) return current;
      return SystemError("readlink", current, errno);
    }
    if (static_cast<size_t>(length) == sizeof target) return SystemError("readlink", current, ENAMETOOLONG);
    std::string next(target, static_cast<size_t>(length));
    current = next.starts_with('/') ? next : directoryOf(current) + next;
  }
  return SystemError("readlink", path, ELOOP);
}

sdkerrors::Error RenameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return SystemError("rename", from + " " + to, errno);
  return {};
}

sdkerrors::Error SyncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError("sync", directory, errno);
  int result = ::fsync(fd);
  int syncErrno = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; their renames are as durable as they get.
  if (result != 0 && syncErrno != EINVAL && syncErrno != EBADF) return SystemError("sync", directory, syncErrno);
  return {};
}

sdkerrors::Error CopyModeAndGroup(const std::string& model, const std::string& path) {
  struct stat info {};
  if (::stat(model.c_str(), &info) != 0) return SystemError("stat", model, errno);
  // The group first: changing it may clear the set-group-ID bit.
  if (::chown(path.c_str(), static_cast<uid_t>(-1), info.st_gid) != 0 && errno != EPERM) {
    return SystemError("chown", path, errno);
  }
  if (::chmod(path.c_str(), info.st_mode & 07777) != 0) return SystemError("chmod", path, errno);
  return {};
}

}  // namespace pelmora::platform
