/*
 * systemError renders an errno as "<operation> <path>: <reason>"; makeDirectories stats the path,
 * recurses on its parent when the path is missing, then calls mkdir.
 */
#include "logging/os_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace pelmora::logging {

sdkerrors::Error systemError(std::string_view operation, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  // "No such file or directory" becomes "no such file or directory".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return sdkerrors::Errorf("{} {}: {}", operation, path, reason);
}

sdkerrors::Error makeDirectories(const std::string& path, mode_t mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return systemError("mkdir", path, ENOTDIR);
  }
  auto slash = path.find_last_of('/');
  // slash > 0 stops the recursion at the root: "/a/b" recurses to "/a", whose slash is at 0.
  if (slash != std::string::npos && slash > 0) {
    if (auto err = makeDirectories(path.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) == 0) return {};
  // Saved before stat runs, since stat can overwrite errno.
  int mkdirErrno = errno;
  // Another process may have made it in the meantime.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return systemError("mkdir", path, mkdirErrno);
}

}  // namespace pelmora::logging
