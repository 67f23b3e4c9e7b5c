#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sdkerrors/error.h"

// Everything that differs between operating systems lives behind this header.
namespace pelmora::platform {

// The user's home directory: $HOME, else the password database's entry for
// the current user; "" when both fail, so callers fall back to a relative path.
std::string HomeDirectory();

// Whether the descriptor refers to a terminal device.
bool IsTerminalFD(int fd);

// Watches the interrupt (SIGINT, "interrupt") and termination (SIGTERM,
// "terminated") signals while it lives. The first signal is handed to
// `onSignal` on the watcher thread; every later one is absorbed, so it
// neither reaches the callback nor ends the process. Only one watch may be
// active at a time.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void(const std::string& signalName)> onSignal);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // Same as Uninstall.
  ~SignalWatch();

  // Ends the watcher thread without delivering anything; signals stay
  // absorbed. Safe to call from a context callback: it never blocks.
  void StopWaiting();
  // Ends the watcher and gives the signals back to their previous handlers.
  void Uninstall();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What the file system reports about one file.
struct FileInfo {
  std::uint64_t Device = 0;  // with Inode, the file's identity
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedNanos = 0;  // modification time since the epoch
  bool Regular = false;
};

// Whether both describe one and the same file.
bool SameFile(const FileInfo& a, const FileInfo& b);

// The metadata of `path`, following links; "stat <path>: <reason>".
sdkerrors::Result<FileInfo> StatPath(const std::string& path);

// A file open for reading, closed when destroyed. It keeps no shared
// position, so ReadAt may run on many threads at once.
class File {
 public:
  // "open <path>: <reason>" on failure.
  static sdkerrors::Result<std::unique_ptr<File>> OpenRead(const std::string& path);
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

// The media types the system registers, by lower-case extension with its
// dot. POSIX: /etc/mime.types, read on every call.
std::map<std::string, std::string> RegisteredMediaTypes();

}  // namespace pelmora::platform
