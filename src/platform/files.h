#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdkerrors/error.h"

// Files and directories, named by UTF-8 paths. Failures are SystemFailure
// errors ("<operation> <path>: <reason>").
namespace pelmora::platform {

// What the file system reports about one file.
struct FileInfo {
  // With Inode, the file's identity: device and inode on POSIX, volume
  // serial number and file index on Windows.
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedNanos = 0;  // modification time since the epoch
  bool Regular = false;
  bool Directory = false;
  // A symbolic link (on Windows also a junction or a mount point); only
  // LinkStatPath sees one.
  bool Link = false;
};

// Whether both describe one and the same file.
bool SameFile(const FileInfo& a, const FileInfo& b);

// Whether a Windows reparse point with `tag` is a link, which LinkStatPath
// reports and OpenReadNoFollow refuses: only name surrogates (symbolic
// links, junctions, mount points) name another file. A cloud placeholder
// (OneDrive's files on demand), a deduplicated or a compressed file is a
// regular file that a filter reads.
bool ReparseTagIsLink(std::uint32_t tag);

// The metadata of `path`, following links; "stat <path>: <reason>".
sdkerrors::Result<FileInfo> StatPath(const std::string& path);

// The metadata of `path` itself, a link not followed; "lstat <path>: <reason>".
sdkerrors::Result<FileInfo> LinkStatPath(const std::string& path);

// The names in `directory`, without "." and "..", in no particular order;
// "open <directory>: <reason>".
sdkerrors::Result<std::vector<std::string>> ListDirectory(const std::string& directory);

// Creates `path` and its missing parents, each with permission bits `mode`
// (before the umask). An existing directory is fine; another file is not.
sdkerrors::Error MakeDirectories(const std::string& path, unsigned mode);

// Sets the permission bits of `path`. On Windows a file keeps the access its
// folder passes on (the user's profile keeps it to the user) and this does
// nothing.
sdkerrors::Error SetPermissions(const std::string& path, unsigned mode);

// Removes a file (not a directory); "remove <path>: <reason>".
sdkerrors::Error RemoveFile(const std::string& path);

// The whole content of a small file; "open <path>: <reason>" or "read ...".
sdkerrors::Result<std::string> ReadWholeFile(const std::string& path);

// A file open for reading, closed when destroyed. It keeps no shared
// position, so ReadAt may run on many threads at once.
class File {
 public:
  // "open <path>: <reason>" on failure. Opening never waits: a directory,
  // a FIFO or a device opens at once too, and Info tells what it is.
  static sdkerrors::Result<std::unique_ptr<File>> OpenRead(const std::string& path);
  // Refuses a symbolic link at the end of `path` instead of following it.
  static sdkerrors::Result<std::unique_ptr<File>> OpenReadNoFollow(const std::string& path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The metadata of the open file; "stat <path>: <reason>".
  sdkerrors::Result<FileInfo> Info() const;
  // Up to `size` bytes from `offset`; 0 at the end of the file.
  sdkerrors::Result<size_t> ReadAt(char* buffer, size_t size, std::int64_t offset) const;

 private:
  File(std::intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}
  std::intptr_t native_;  // the descriptor or handle
  std::string path_;
};

// How OutputFile::Open treats a file that exists.
enum class Existing { Truncate, Append, Keep };

// A file open for writing, not inherited by started programs, closed when
// destroyed.
class OutputFile {
 public:
  // Opens `path`, creating it with permission bits `mode` when missing;
  // "open <path>: <reason>".
  static sdkerrors::Result<std::unique_ptr<OutputFile>> Open(const std::string& path, Existing existing,
                                                             unsigned mode);
  // A file under a fresh name "<prefix><random><suffix>" in `directory`,
  // readable and writable by its owner only; "create
  // <directory>/<prefix>*<suffix>: <reason>".
  static sdkerrors::Result<std::unique_ptr<OutputFile>> CreateNew(const std::string& directory,
                                                                  const std::string& prefix,
                                                                  const std::string& suffix);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& Path() const { return path_; }
  // Writes all of `bytes` at the current position (the end, when appending).
  sdkerrors::Error Write(std::string_view bytes);
  // Writes all of `bytes` from `offset`, leaving the current position alone.
  sdkerrors::Error WriteAt(std::string_view bytes, std::int64_t offset);
  // Cuts or extends the file to `size` bytes.
  sdkerrors::Error Resize(std::int64_t size);
  // Sets the open file's permission bits; nothing on Windows.
  sdkerrors::Error SetPermissions(unsigned mode);
  // Flushes what was written to stable storage.
  sdkerrors::Error Sync();
  sdkerrors::Error Close();

 private:
  OutputFile(std::intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}
  std::intptr_t native_;  // the descriptor or handle; -1 once closed
  std::string path_;
};

// An exclusive lock on a file, held while the object lives.
class FileLock {
 public:
  // Creates `path` when missing and locks it; nullptr when another process
  // holds the lock.
  static sdkerrors::Result<std::unique_ptr<FileLock>> TryLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(std::intptr_t native) : native_(native) {}
  std::intptr_t native_;
};

}  // namespace pelmora::platform
