#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// "<operation> <path>: <system's reason>", the reason starting in lower case.
sdkerrors::Error SystemError(std::string_view operation, const std::string& path, int errnum);

// Creates `path` and its missing parents, each with permission bits `mode`
// (before the umask). An existing directory is fine; another file is not.
sdkerrors::Error MakeDirectories(const std::string& path, unsigned mode);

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
  // Refuses a symbolic link at the end of `path` instead of following it
  // (platform/links.h).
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

// The media types the system registers, by lower-case extension with its
// dot. POSIX: /etc/mime.types, read on every call.
std::map<std::string, std::string> RegisteredMediaTypes();

// Fills `buffer` from the system's cryptographically secure random source.
sdkerrors::Error RandomBytes(std::span<std::uint8_t> buffer);

// The operating system and processor this program was built for, as release
// platform keys name them: "linux", "darwin"; "amd64", "arm64".
std::string ReleaseOS();
std::string ReleaseArch();

// The running executable's path as the system reports it; links may remain.
sdkerrors::Result<std::string> ExecutablePath();

// Whether a running program's executable can be replaced only after it exits.
bool RunningExecutableIsLocked();

long CurrentProcessID();

// A file made under a fresh name "<prefix><random><suffix>" in `directory`,
// open for writing, readable and writable by its owner only and not
// inherited by started programs. Closed when destroyed, never removed.
class NewFile {
 public:
  // "create <directory>/<prefix>*<suffix>: <reason>" on failure.
  static sdkerrors::Result<std::unique_ptr<NewFile>> Create(const std::string& directory, const std::string& prefix,
                                                            const std::string& suffix);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  const std::string& Path() const { return path_; }
  sdkerrors::Error Write(std::string_view bytes);
  // Flushes what was written to stable storage.
  sdkerrors::Error Sync();
  sdkerrors::Error Close();

 private:
  NewFile(std::intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}
  std::intptr_t native_;  // the descriptor or handle; -1 once closed
  std::string path_;
};

// How a started program ended.
struct ExitStatus {
  int Code = 0;    // its exit code
  int Signal = 0;  // the signal that ended it, else 0
};

// A started program whose standard output is read through a pipe; its
// standard input and error are the null device.
class ChildProcess {
 public:
  // "start <program>: <reason>" on failure.
  static sdkerrors::Result<std::unique_ptr<ChildProcess>> Start(const std::string& program,
                                                                const std::vector<std::string>& arguments);
  // Kills and reaps a program that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Everything the program writes to standard output, until it closes it.
  sdkerrors::Result<std::string> ReadOutput();
  sdkerrors::Result<ExitStatus> Wait();
  // Ends the program and whatever it started at once. Safe from any thread,
  // also after it ended.
  void Kill();

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts a program that may outlive this one, without waiting for it;
// "start <program>: <reason>" on failure.
sdkerrors::Error StartDetached(const std::string& program, const std::vector<std::string>& arguments);

// Opens `url` in the user's browser (xdg-open; open on macOS) without
// waiting for it; "start <program>: <reason>" when it cannot be started.
sdkerrors::Error OpenBrowser(const std::string& url);

// Reads one line typed at a terminal with echo off, for secrets. Echo goes
// off when the reader is made, so whatever is typed after a prompt written
// next is never shown, and comes back (with every other setting) when it is
// destroyed.
class SilentLineReader {
 public:
  explicit SilentLineReader(int fd);
  ~SilentLineReader();
  SilentLineReader(const SilentLineReader&) = delete;
  SilentLineReader& operator=(const SilentLineReader&) = delete;

  // The line without its line end. Fails at the end of input before a line
  // end with nothing read, on a read error, and when Stop ends the read.
  sdkerrors::Result<std::string> ReadLine();
  // Ends a read in progress, or the next one, at once. Safe from any thread.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmora::platform
