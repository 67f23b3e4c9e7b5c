/*
 * Implements the file functions on POSIX system calls. Files opened for reading go through
 * openForReading, which opens without blocking and restores blocking mode only for regular files.
 * File, OutputFile and FileLock each own a descriptor held in an intptr_t, closed by the
 * destructor. Failing calls become SystemFailure errors through SystemError with the errno read
 * right after the call. OutputFile stores -1 once closed, which Write, Close and the destructor
 * check.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pelmora::platform {

namespace {

// Combines stat's seconds and nanoseconds as tv_sec * 10^9 + tv_nsec; 2 s and 5 ns give
// 2000000005.
FileInfo fileInfo(const struct stat& status) {
  return FileInfo{
      .Device = static_cast<std::uint64_t>(status.st_dev),
      .Inode = static_cast<std::uint64_t>(status.st_ino),
      .Size = static_cast<std::int64_t>(status.st_size),
      .ModifiedNanos = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
      .Regular = S_ISREG(status.st_mode),
      .Directory = S_ISDIR(status.st_mode),
      .Link = S_ISLNK(status.st_mode)};
}

int fd(std::intptr_t native) { return static_cast<int>(native); }

// write may store fewer bytes than asked, so the loop continues from the first unwritten byte. An
// EINTR is retried; any other failure stops with the earlier bytes already written.
sdkerrors::Error writeAll(int descriptor, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return SystemError("write", path, errno);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// A FIFO without a writer, or a device waiting for its line, would hold a
// blocking open() for ever, deaf to interrupts. So nothing is waited for:
// a regular file goes back to blocking reads once its type is known, any
// other file stays non-blocking for the caller to look at and refuse.
// The descriptor, or -1 with errno set.
int openForReading(const char* path, int flags) {
  // O_CLOEXEC keeps the descriptor out of started programs, and O_NOCTTY stops a terminal from
  // becoming the controlling terminal.
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags);
  if (descriptor < 0) return -1;
  struct stat status {};
  // A failed fstat or a non-regular file is returned still non-blocking; the caller learns the
  // type through Info.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return descriptor;
  int statusFlags = ::fcntl(descriptor, F_GETFL);
  if (statusFlags < 0 || ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    // close may change errno, so the failure's errno is saved and restored for the caller's
    // SystemError.
    int failure = errno;
    ::close(descriptor);
    errno = failure;
    return -1;
  }
  return descriptor;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '/'; }

sdkerrors::Result<FileInfo> StatPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return SystemError("stat", path, errno);
  return fileInfo(status);
}

sdkerrors::Result<FileInfo> LinkStatPath(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return SystemError("lstat", path, errno);
  return fileInfo(status);
}

sdkerrors::Result<std::vector<std::string>> ListDirectory(const std::string& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return SystemError("open", directory, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and sets errno only on failure. errno
    // is cleared before each call to tell the two apart.
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir, which may change errno.
  int readErrno = errno;
  ::closedir(listing);
  if (readErrno != 0) return SystemError("readdirent", directory, readErrno);
  return names;
}

// Works down from the path. An existing directory ends the recursion; otherwise the part before
// the last '/' is made first, then this level. For "a/b/c" with none existing, it makes "a", then
// "a/b", then "a/b/c". A slash at index 0 (as in "/a") does not recurse into "/".
sdkerrors::Error MakeDirectories(const std::string& path, unsigned mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    // An existing file that is no directory reports ENOTDIR.
    return SystemError("mkdir", path, ENOTDIR);
  }
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MakeDirectories(path.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  // mkdir's errno is kept because the stat below may overwrite it.
  int mkdirErrno = errno;
  // Another process may have made it in the meantime.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return SystemError("mkdir", path, mkdirErrno);
}

sdkerrors::Error SetPermissions(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return SystemError("chmod", path, errno);
  return {};
}

sdkerrors::Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return SystemError("remove", path, errno);
  return {};
}

sdkerrors::Result<std::unique_ptr<File>> File::OpenRead(const std::string& path) {
  int descriptor = openForReading(path.c_str(), 0);
  if (descriptor < 0) return SystemError("open", path, errno);
  return std::unique_ptr<File>(new File(descriptor, path));
}

sdkerrors::Result<std::unique_ptr<File>> File::OpenReadNoFollow(const std::string& path) {
  int descriptor = openForReading(path.c_str(), O_NOFOLLOW);
  if (descriptor < 0) return SystemError("open", path, errno);
  return std::unique_ptr<File>(new File(descriptor, path));
}

File::~File() { ::close(fd(native_)); }

sdkerrors::Result<FileInfo> File::Info() const {
  struct stat status {};
  if (::fstat(fd(native_), &status) != 0) return SystemError("stat", path_, errno);
  return fileInfo(status);
}

sdkerrors::Result<size_t> File::ReadAt(char* buffer, size_t size, std::int64_t offset) const {
  for (;;) {
    // pread reads at `offset` without moving the descriptor's position, which lets ReadAt run on
    // many threads. A short count is returned as it is, and EINTR is retried.
    ssize_t n = ::pread(fd(native_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return SystemError("read", path_, errno);
  }
}

sdkerrors::Result<std::unique_ptr<OutputFile>> OutputFile::Open(const std::string& path, Existing existing,
                                                                 unsigned mode) {
  // With Keep, neither O_TRUNC nor O_APPEND is set, so writes start at offset 0 over existing
  // content.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (existing == Existing::Truncate) flags |= O_TRUNC;
  if (existing == Existing::Append) flags |= O_APPEND;
  int descriptor = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (descriptor < 0) return SystemError("open", path, errno);
  return std::unique_ptr<OutputFile>(new OutputFile(descriptor, path));
}

sdkerrors::Result<std::unique_ptr<OutputFile>> OutputFile::CreateNew(const std::string& directory,
                                                                     const std::string& prefix,
                                                                     const std::string& suffix) {
  std::string path = JoinPath(directory, prefix + "XXXXXX" + suffix);
  // mkostemps replaces the six X's just before the suffix, whose length it is told, and creates
  // the file exclusively, owner-only. For example, prefix "tmp" and suffix ".part" give
  // "tmpXXXXXX.part" with only the X's changed.
  int descriptor = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  // The error shows "*" where the random characters go.
  if (descriptor < 0) return SystemError("create", JoinPath(directory, prefix + "*" + suffix), errno);
  return std::unique_ptr<OutputFile>(new OutputFile(descriptor, std::move(path)));
}

OutputFile::~OutputFile() {
  if (native_ >= 0) ::close(fd(native_));
}

sdkerrors::Error OutputFile::Write(std::string_view bytes) {
  if (native_ < 0) return sdkerrors::Errorf("write {}: file already closed", path_);
  return writeAll(fd(native_), path_, bytes);
}

sdkerrors::Error OutputFile::WriteAt(std::string_view bytes, std::int64_t offset) {
  while (!bytes.empty()) {
    // pwrite leaves the file position alone, and the offset advances by each partial write. Ten
    // bytes at 100, written as 6 then 4, land at 100 and 106.
    ssize_t written = ::pwrite(fd(native_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return SystemError("write", path_, errno);
    bytes.remove_prefix(static_cast<size_t>(written));
    offset += written;
  }
  return {};
}

sdkerrors::Error OutputFile::Resize(std::int64_t size) {
  if (::ftruncate(fd(native_), static_cast<off_t>(size)) != 0) return SystemError("truncate", path_, errno);
  return {};
}

sdkerrors::Error OutputFile::SetPermissions(unsigned mode) {
  if (::fchmod(fd(native_), static_cast<mode_t>(mode)) != 0) return SystemError("chmod", path_, errno);
  return {};
}

sdkerrors::Error OutputFile::Sync() {
  if (::fsync(fd(native_)) != 0) return SystemError("sync", path_, errno);
  return {};
}

sdkerrors::Error OutputFile::Close() {
  if (native_ < 0) return sdkerrors::Errorf("close {}: file already closed", path_);
  // native_ becomes -1 before close, so even a failing close leaves the object closed and the
  // destructor does not close again.
  int descriptor = fd(std::exchange(native_, -1));
  if (::close(descriptor) != 0) return SystemError("close", path_, errno);
  return {};
}

sdkerrors::Result<std::unique_ptr<FileLock>> FileLock::TryLock(const std::string& path) {
  // Opened read-write and created owner-only (0600), so a missing lock file is made before
  // locking.
  int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return SystemError("open", path, errno);
  // LOCK_NB makes flock fail at once instead of waiting. The lock belongs to the open file, so
  // closing the descriptor releases it.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    int lockErrno = errno;
    ::close(descriptor);
    // EWOULDBLOCK means another holder, reported as success with a null pointer rather than as an
    // error.
    if (lockErrno == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return SystemError("lock", path, lockErrno);
  }
  return std::unique_ptr<FileLock>(new FileLock(descriptor));
}

FileLock::~FileLock() { ::close(fd(native_)); }

}  // namespace pelmora::platform
