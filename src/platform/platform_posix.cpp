/*
 * Implements the platform layer on POSIX: home and terminal queries, a signal watcher, file
 * metadata and positional reads, fresh files, child processes and echo-free terminal input.
 * Signals go from an async handler through one process-wide non-blocking self-pipe to a watcher
 * thread, which polls it together with a private wake pipe. Children are spawned into their own
 * process group with stdout on a pipe. Wait and Kill share a mutex and a reaped flag, so the group
 * is signalled only while its leader still holds its ID. SilentLineReader likewise polls the
 * terminal beside a wake pipe so that Stop can end a blocked read.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace pelmora::platform {

namespace {

// True for an empty string too, since there is no non-whitespace character to find; HomeDirectory
// treats a blank $HOME as unset.
bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

std::string passwordDatabaseHome() {
  // sysconf returns -1 when there is no fixed limit, and 16384 bytes is used then; on ERANGE the
  // buffer doubles and the lookup repeats.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return "";
  return found->pw_dir;
}

// A descriptor closed on destruction.
class OwnedFD {
 public:
  OwnedFD() = default;
  explicit OwnedFD(int fd) : fd_(fd) {}
  OwnedFD(const OwnedFD&) = delete;
  OwnedFD& operator=(const OwnedFD&) = delete;
  ~OwnedFD() {
    if (fd_ >= 0) close(fd_);
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Both ends close on exec, so started programs do not inherit them, and
// never block: a signal handler must not wait on a full pipe.
bool makePipe(int ends[2]) {
  if (pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    // O_NONBLOCK is added to the existing status flags rather than replacing them. With it, a full
    // pipe makes the handler's write fail instead of waiting, and drain's loop ends on an empty
    // pipe.
    fcntl(ends[i], F_SETFL, fcntl(ends[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

// The self-pipe the signal handler writes to. It lives as long as the
// process: a handler running on another thread may still hold its
// descriptor after a watch ends, and a closed, reused descriptor would
// receive its byte.
struct SignalPipe {
  int readEnd = -1;
  int writeEnd = -1;
};

// Made once, on first use, by a thread-safe static initializer; if pipe creation fails, both ends
// stay -1 and SignalWatch installs nothing.
const SignalPipe& processSignalPipe() {
  static const SignalPipe shared = [] {
    int ends[2];
    SignalPipe made;
    if (makePipe(ends)) {
      made.readEnd = ends[0];
      made.writeEnd = ends[1];
    }
    return made;
  }();
  return shared;
}

// The write end the handler uses, or -1 while no watch is installed; set just before the handlers
// go in and cleared after they come out.
std::atomic<int> activeSignalWriteEnd{-1};

// Runs in signal context and only loads an atomic and calls write. It restores errno so the
// interrupted code sees no change; if the pipe is full, the byte is dropped.
extern "C" void forwardSignal(int number) {
  int savedErrno = errno;
  int fd = activeSignalWriteEnd.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

std::string signalName(int number) {
  if (number == SIGINT) return "interrupt";
  if (number == SIGTERM) return "terminated";
  return "signal " + std::to_string(number);
}

// Reads until the non-blocking pipe is empty, so bytes left by a signal during an earlier watch
// are not taken as a new one.
void drain(int fd) {
  unsigned char scratch[64];
  while (read(fd, scratch, sizeof scratch) > 0) {
  }
}

}  // namespace

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && !isBlank(home)) return home;
  return passwordDatabaseHome();
}

bool IsTerminalFD(int fd) { return isatty(fd) == 1; }

struct SignalWatch::State {
  std::function<void(const std::string&)> onSignal;
  OwnedFD wakeRead;
  OwnedFD wakeWrite;
  struct sigaction previousInterrupt {};
  struct sigaction previousTerminate {};
  // True while this watch's handlers are in place; guarded by uninstallMutex so that the
  // destructor and an explicit Uninstall restore them only once.
  bool installed = false;
  std::mutex uninstallMutex;
  std::thread watcher;

  // Waits on the signal pipe and the wake pipe together. A wake-up wins when both are ready and
  // ends the thread without a callback. Otherwise the first byte read is named and delivered, and
  // the thread exits; if the read finds nothing, it polls again.
  void watch(int signalRead) {
    pollfd fds[2] = {{signalRead, POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      unsigned char number = 0;
      if ((fds[0].revents & POLLIN) != 0 && read(signalRead, &number, 1) == 1) {
        onSignal(signalName(number));
        return;
      }
    }
  }
};

// If the shared signal pipe or the wake pipe is missing, no handler or thread is set up, and
// StopWaiting and Uninstall do nothing.
SignalWatch::SignalWatch(std::function<void(const std::string&)> onSignal) : state_(std::make_unique<State>()) {
  state_->onSignal = std::move(onSignal);
  const SignalPipe& signals = processSignalPipe();
  int wake[2];
  if (signals.readEnd < 0 || !makePipe(wake)) return;
  state_->wakeRead.reset(wake[0]);
  state_->wakeWrite.reset(wake[1]);

  // The order matters: stale bytes are drained, then the write end is published, then the handlers
  // go in, so any signal they catch finds a target.
  drain(signals.readEnd);
  activeSignalWriteEnd.store(signals.writeEnd);
  struct sigaction action {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &state_->previousInterrupt);
  sigaction(SIGTERM, &action, &state_->previousTerminate);
  state_->installed = true;
  // The thread holds a raw State pointer. Uninstall, which the destructor runs, joins it (or
  // detaches it when called from the thread itself) before state_ is freed.
  state_->watcher = std::thread([state = state_.get(), fd = signals.readEnd] { state->watch(fd); });
}

SignalWatch::~SignalWatch() { Uninstall(); }

// A single write to the non-blocking wake pipe, so it can be called from the callback on the
// watcher thread; repeated calls only add unread bytes.
void SignalWatch::StopWaiting() {
  if (state_->wakeWrite.get() < 0) return;
  unsigned char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(state_->wakeWrite.get(), &byte, 1);
}

// The previous handlers are restored first, then the write end is cleared; a byte that a late
// handler still writes is discarded by the next watch's drain.
void SignalWatch::Uninstall() {
  std::lock_guard lock(state_->uninstallMutex);
  if (state_->installed) {
    sigaction(SIGINT, &state_->previousInterrupt, nullptr);
    sigaction(SIGTERM, &state_->previousTerminate, nullptr);
    activeSignalWriteEnd.store(-1);
    state_->installed = false;
  }
  StopWaiting();
  if (!state_->watcher.joinable()) return;
  // Called from within onSignal on the watcher thread, a join would wait on the calling thread
  // itself, so the thread is detached instead.
  if (state_->watcher.get_id() == std::this_thread::get_id()) {
    state_->watcher.detach();
  } else {
    state_->watcher.join();
  }
}

// Only the first letter of strerror's text is lowered, e.g. "No such file or directory" becomes
// "open /x: no such file or directory".
sdkerrors::Error SystemError(std::string_view operation, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return sdkerrors::Errorf("{} {}: {}", operation, path, reason);
}

// Recurses on the part before the last '/', so parents are made from the top down. For example,
// with nothing existing, "a/b/c" creates "a", then "a/b", then "a/b/c"; a path without a slash
// goes straight to mkdir.
sdkerrors::Error MakeDirectories(const std::string& path, unsigned mode) {
  struct stat info {};
  // stat follows links, so a link to a directory counts as an existing directory; any other
  // existing file fails with ENOTDIR.
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return SystemError("mkdir", path, ENOTDIR);
  }
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MakeDirectories(path.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  // Saved before the second stat can overwrite errno, so the reported reason is mkdir's.
  int mkdirErrno = errno;
  // Another process may have made it in the meantime.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return SystemError("mkdir", path, mkdirErrno);
}

namespace {

// Seconds and nanoseconds become one count: 1 s plus 500000000 ns gives 1500000000.
FileInfo fileInfo(const struct stat& status) {
  return FileInfo{.Device = static_cast<std::uint64_t>(status.st_dev),
                  .Inode = static_cast<std::uint64_t>(status.st_ino),
                  .Size = static_cast<std::int64_t>(status.st_size),
                  .ModifiedNanos = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
                  .Regular = S_ISREG(status.st_mode)};
}

}  // namespace

// Size and time are left out, so a file that has since been written is still the same file.
bool SameFile(const FileInfo& a, const FileInfo& b) { return a.Device == b.Device && a.Inode == b.Inode; }

sdkerrors::Result<FileInfo> StatPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return SystemError("stat", path, errno);
  return fileInfo(status);
}

sdkerrors::Result<std::unique_ptr<File>> File::OpenRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
  return std::unique_ptr<File>(new File(fd, path));
}

File::~File() { ::close(static_cast<int>(native_)); }

sdkerrors::Result<FileInfo> File::Info() const {
  struct stat status {};
  if (::fstat(static_cast<int>(native_), &status) != 0) return SystemError("stat", path_, errno);
  return fileInfo(status);
}

// Returns the count of one pread, which may be less than size before the end. EINTR is retried;
// any other error is reported with the path.
sdkerrors::Result<size_t> File::ReadAt(char* buffer, size_t size, std::int64_t offset) const {
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(native_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return SystemError("read", path_, errno);
  }
}

// A line counts when its first field contains '/'; the fields after it are extensions until one
// starts with '#'. Each extension is lower-cased, gets a leading '.', and a later line overrides
// an earlier one. "text/html html HTM" gives ".html" and ".htm". A missing file gives an empty
// map.
std::map<std::string, std::string> RegisteredMediaTypes() {
  std::map<std::string, std::string> types;
  std::ifstream file("/etc/mime.types");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string type;
    std::string extension;
    if (!(fields >> type) || type[0] == '#' || type.find('/') == std::string::npos) continue;
    while (fields >> extension && extension[0] != '#') {
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      types["." + extension] = type;
    }
  }
  return types;
}

sdkerrors::Error RandomBytes(std::span<std::uint8_t> buffer) {
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) == 1) return {};
  return sdkerrors::New("read secure random bytes: the system's random source failed");
}

std::string ReleaseOS() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string ReleaseArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

sdkerrors::Result<std::string> ExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return sdkerrors::New("executable path: name too long");
  path.resize(std::strlen(path.c_str()));
  return path;
#else
  // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
  // cut short; the buffer doubles (256, 512, …) until the length is strictly smaller.
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return SystemError("readlink", "/proc/self/exe", errno);
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
#endif
}

// A POSIX system lets the file of a running executable be renamed over or unlinked while it runs.
bool RunningExecutableIsLocked() { return false; }

long CurrentProcessID() { return static_cast<long>(::getpid()); }

sdkerrors::Result<std::unique_ptr<NewFile>> NewFile::Create(const std::string& directory, const std::string& prefix,
                                                            const std::string& suffix) {
  // mkostemps replaces the six X's in front of the last suffix.size() characters with a unique
  // name, creates the file exclusively with mode 0600 and adds O_CLOEXEC. "up-XXXXXX.tmp" thus
  // becomes something like "up-a8Kq2z.tmp".
  std::string path = directory + "/" + prefix + "XXXXXX" + suffix;
  int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return SystemError("create", directory + "/" + prefix + "*" + suffix, errno);
  return std::unique_ptr<NewFile>(new NewFile(fd, std::move(path)));
}

// Close sets native_ to -1, so the destructor does not close the descriptor a second time.
NewFile::~NewFile() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

sdkerrors::Error NewFile::Write(std::string_view bytes) {
  // A short write takes fewer bytes; the rest is written from where it stopped, and EINTR retries
  // the same remainder.
  while (!bytes.empty()) {
    ssize_t written = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return SystemError("write", path_, errno);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

sdkerrors::Error NewFile::Sync() {
  if (::fsync(static_cast<int>(native_)) != 0) return SystemError("sync", path_, errno);
  return {};
}

sdkerrors::Error NewFile::Close() {
  int fd = static_cast<int>(std::exchange(native_, -1));
  if (::close(fd) != 0) return SystemError("close", path_, errno);
  return {};
}

namespace {

// A null-terminated argv whose first entry is the program. The pointers borrow from program and
// arguments, which must outlive the spawn call.
std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

struct ChildProcess::State {
  ~State() {
    if (output >= 0) ::close(output);
  }
  pid_t pid = -1;
  int output = -1;  // read end of the program's standard output
  std::mutex mu;
  // Set once waitpid has collected the child; after that pid may name another process, so Kill and
  // Wait check this under mu.
  bool reaped = false;
  ExitStatus status;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

sdkerrors::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& program,
                                                                     const std::vector<std::string>& arguments) {
  auto state = std::make_unique<State>();
  int ends[2];
  if (::pipe(ends) != 0) return SystemError("start", program, errno);
  state->output = ends[0];
  // This process's copy of the write end closes when Start returns. The child keeps its dup2 copy
  // as stdout, so ReadOutput sees end of file once the child side closes it.
  OwnedFD writeEnd(ends[1]);
  ::fcntl(state->output, F_SETFD, FD_CLOEXEC);
  ::fcntl(writeEnd.get(), F_SETFD, FD_CLOEXEC);

  // These actions run in the child before exec: stdin and stderr open /dev/null, and the write end
  // is duplicated onto stdout. The duplicate does not close on exec, while the original ends do.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A group of its own, so Kill also reaches what the program started (and
  // would otherwise keep the output pipe open).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose ID equals the child's PID, which Kill addresses as -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  auto argv = argumentVector(program, arguments);
  // posix_spawn does not search PATH, so program must name the file; failure comes back as an
  // error number, not in errno.
  int failure = ::posix_spawn(&state->pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) return SystemError("start", program, failure);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::~ChildProcess() {
  Kill();
  // Only the reaping matters here; a destructor has no one to tell of a failed wait.
  (void)Wait();
}

// End of file comes only when every holder of the write end has closed it, including anything the
// program started; until then the read blocks.
sdkerrors::Result<std::string> ChildProcess::ReadOutput() {
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t length = ::read(state_->output, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0) return SystemError("read output of process", std::to_string(state_->pid), errno);
    if (length == 0) return output;
    output.append(buffer, static_cast<size_t>(length));
  }
}

sdkerrors::Result<ExitStatus> ChildProcess::Wait() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return state_->status;
  }
  // Waits without reaping first, so Kill never signals a reused process ID.
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, keeping its ID reserved. mu is not
  // held here, so a concurrent Kill can still run.
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return SystemError("wait for process", std::to_string(state_->pid), errno);
  }
  std::lock_guard lock(state_->mu);
  int raw = 0;
  // The reap itself happens under mu, so Kill either sees reaped or signals a group whose leader
  // still holds its ID.
  while (::waitpid(state_->pid, &raw, 0) < 0) {
    if (errno != EINTR) return SystemError("wait for process", std::to_string(state_->pid), errno);
  }
  state_->reaped = true;
  // Exit code 3 gives {3, 0}; death by SIGKILL gives {0, 9}.
  state_->status.Code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 0;
  state_->status.Signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return state_->status;
}

// A negative PID signals the whole group. SIGKILL cannot be caught, and kill's result, including
// for a group already gone, is ignored.
void ChildProcess::Kill() {
  std::lock_guard lock(state_->mu);
  // While the leader is unreaped its ID, and so the group's, cannot be reused.
  if (!state_->reaped) ::kill(-state_->pid, SIGKILL);
}

sdkerrors::Error StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group: an interrupt at the terminal does not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  auto argv = argumentVector(program, arguments);
  pid_t pid = -1;
  // posix_spawnp searches PATH for program; with no file actions the child inherits this process's
  // standard streams, and it is never waited for.
  int failure = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) return SystemError("start", program, failure);
  return {};
}

sdkerrors::Error OpenBrowser(const std::string& url) {
#if defined(__APPLE__)
  return StartDetached("open", {url});
#else
  return StartDetached("xdg-open", {url});
#endif
}

struct SilentLineReader::State {
  int fd = -1;
  termios saved{};
  // True only when echo was actually turned off, so the destructor writes back only settings it
  // read.
  bool restoreSettings = false;
  int wake[2] = {-1, -1};
};

SilentLineReader::SilentLineReader(int fd) : state_(std::make_unique<State>()) {
  state_->fd = fd;
  if (!makePipe(state_->wake)) state_->wake[0] = state_->wake[1] = -1;
  // On a descriptor that is not a terminal, tcgetattr fails; echo is then left alone and nothing
  // is restored.
  if (::tcgetattr(fd, &state_->saved) != 0) return;
  termios silent = state_->saved;
  // Only ECHO is cleared; canonical mode stays, so the terminal still hands over whole lines and
  // handles erasing.
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  state_->restoreSettings = ::tcsetattr(fd, TCSANOW, &silent) == 0;
}

SilentLineReader::~SilentLineReader() {
  if (state_->restoreSettings) ::tcsetattr(state_->fd, TCSANOW, &state_->saved);
  for (int fd : state_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

// Nothing drains the wake pipe, so after Stop this read and every later ReadLine on this reader
// end at once.
void SilentLineReader::Stop() {
  char byte = 1;
  if (state_->wake[1] >= 0) (void)!::write(state_->wake[1], &byte, 1);
}

sdkerrors::Result<std::string> SilentLineReader::ReadLine() {
  if (state_->wake[0] < 0) return sdkerrors::New("read password: cannot create a wake-up pipe");
  std::string line;
  while (true) {
    pollfd watched[2] = {{state_->fd, POLLIN, 0}, {state_->wake[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", "password", errno);
    }
    if (watched[1].revents != 0) return sdkerrors::New("read password: stopped");
    char byte = 0;
    // One byte at a time, so nothing after the line end is taken from the terminal; EAGAIN goes
    // back to poll.
    ssize_t got = ::read(state_->fd, &byte, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return SystemError("read", "password", errno);
    }
    if (got == 0) {
      if (line.empty()) return sdkerrors::New("read password: end of input");
      break;
    }
    if (byte == '\n') break;
    line += byte;
  }
  // One trailing carriage return is dropped, so "secret\r\n" gives "secret".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace pelmora::platform
