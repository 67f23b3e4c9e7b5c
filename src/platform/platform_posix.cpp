#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <vector>

namespace pelmora::platform {

namespace {

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

std::string passwordDatabaseHome() {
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
class ownedFD {
 public:
  ownedFD() = default;
  explicit ownedFD(int fd) : fd_(fd) {}
  ownedFD(const ownedFD&) = delete;
  ownedFD& operator=(const ownedFD&) = delete;
  ~ownedFD() {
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
    fcntl(ends[i], F_SETFL, fcntl(ends[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

// The self-pipe the signal handler writes to. It lives as long as the
// process: a handler running on another thread may still hold its
// descriptor after a watch ends, and a closed, reused descriptor would
// receive its byte.
struct signalPipe {
  int readEnd = -1;
  int writeEnd = -1;
};

const signalPipe& processSignalPipe() {
  static const signalPipe shared = [] {
    int ends[2];
    signalPipe made;
    if (makePipe(ends)) {
      made.readEnd = ends[0];
      made.writeEnd = ends[1];
    }
    return made;
  }();
  return shared;
}

std::atomic<int> activeSignalWriteEnd{-1};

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
  ownedFD wakeRead;
  ownedFD wakeWrite;
  struct sigaction previousInterrupt {};
  struct sigaction previousTerminate {};
  bool installed = false;
  std::mutex uninstallMutex;
  std::thread watcher;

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

SignalWatch::SignalWatch(std::function<void(const std::string&)> onSignal) : state_(std::make_unique<State>()) {
  state_->onSignal = std::move(onSignal);
  const signalPipe& signals = processSignalPipe();
  int wake[2];
  if (signals.readEnd < 0 || !makePipe(wake)) return;
  state_->wakeRead.reset(wake[0]);
  state_->wakeWrite.reset(wake[1]);

  drain(signals.readEnd);
  activeSignalWriteEnd.store(signals.writeEnd);
  struct sigaction action {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &state_->previousInterrupt);
  sigaction(SIGTERM, &action, &state_->previousTerminate);
  state_->installed = true;
  state_->watcher = std::thread([state = state_.get(), fd = signals.readEnd] { state->watch(fd); });
}

SignalWatch::~SignalWatch() { Uninstall(); }

void SignalWatch::StopWaiting() {
  if (state_->wakeWrite.get() < 0) return;
  unsigned char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(state_->wakeWrite.get(), &byte, 1);
}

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
  if (state_->watcher.get_id() == std::this_thread::get_id()) {
    state_->watcher.detach();
  } else {
    state_->watcher.join();
  }
}

namespace {

sdkerrors::Error fileError(const char* operation, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return sdkerrors::Errorf("{} {}: {}", operation, path, reason);
}

FileInfo fileInfo(const struct stat& status) {
  return FileInfo{.Device = static_cast<std::uint64_t>(status.st_dev),
                  .Inode = static_cast<std::uint64_t>(status.st_ino),
                  .Size = static_cast<std::int64_t>(status.st_size),
                  .ModifiedNanos = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
                  .Regular = S_ISREG(status.st_mode)};
}

}  // namespace

bool SameFile(const FileInfo& a, const FileInfo& b) { return a.Device == b.Device && a.Inode == b.Inode; }

sdkerrors::Result<FileInfo> StatPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fileError("stat", path, errno);
  return fileInfo(status);
}

sdkerrors::Result<std::unique_ptr<File>> File::OpenRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  return std::unique_ptr<File>(new File(fd, path));
}

File::~File() { ::close(static_cast<int>(native_)); }

sdkerrors::Result<FileInfo> File::Info() const {
  struct stat status {};
  if (::fstat(static_cast<int>(native_), &status) != 0) return fileError("stat", path_, errno);
  return fileInfo(status);
}

sdkerrors::Result<size_t> File::ReadAt(char* buffer, size_t size, std::int64_t offset) const {
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(native_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fileError("read", path_, errno);
  }
}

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

}  // namespace pelmora::platform
