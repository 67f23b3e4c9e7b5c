/*
 * Implements the process functions for POSIX systems. ExecutablePath asks the macOS loader or
 * reads the /proc/self/exe link. Every started program gets an argument vector borrowed from the
 * given strings and an environment copied from environ, less the withheld variables.
 * ChildProcess::Start spawns the program in a process group of its own, with its standard output
 * on a pipe. ReadOutput drains that pipe to end of file, Wait reaps the program and caches its
 * status under the mutex, and Kill signals the whole group only while the leader is unreaped.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/errors.h"
#include "platform/pipes_posix.h"
#include "platform/process.h"

extern char** environ;

namespace pelmora::platform {

sdkerrors::Result<std::string> ExecutablePath() {
#if defined(__APPLE__)
  // Called first with a zero size, it fails but stores the size the path needs, its terminating
  // NUL included.
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return sdkerrors::New("executable path: name too long");
  // Cuts the string at the first NUL, so the terminator the buffer had room for is not part of the
  // result.
  path.resize(std::strlen(path.c_str()));
  return path;
#else
  std::string path(256, '\0');
  for (;;) {
    // readlink neither adds a NUL nor reports truncation; it returns at most the buffer's size.
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return SystemError("readlink", "/proc/self/exe", errno);
    // Only a result shorter than the buffer is surely complete. A 300-byte path read into 256
    // bytes returns 256, so the buffer grows to 512, and the second read returns 300.
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
#endif
}

bool RunningExecutableIsLocked() { return false; }

long CurrentProcessID() { return static_cast<long>(::getpid()); }

bool StartedFromExplorer() { return false; }

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

namespace {

// The name must be followed by '=' or end the entry, and case matters. PELMORA_TOKEN_X=1 passes,
// while PELMORA_TOKEN=abc and a bare PELMORA_TOKEN are withheld.
bool withheld(std::string_view entry) {
  for (std::string_view name : WithheldVariables) {
    if (entry.starts_with(name) && (entry.size() == name.size() || entry[name.size()] == '=')) return true;
  }
  return false;
}

// This program's environment less the withheld variables. It points into
// `environ`, so it is made right before the program starts.
std::vector<char*> childEnvironment() {
  std::vector<char*> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!withheld(*entry)) entries.push_back(*entry);
  }
  // posix_spawn needs the list to end with a null pointer.
  entries.push_back(nullptr);
  return entries;
}

// argv[0] is the program as given. The pointers borrow from the strings, so `program` and
// `arguments` must outlive the spawn call.
std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

// `mu` guards `reaped` and `status`, which Wait and Kill share across threads.
struct ChildProcess::State {
  ~State() {
    if (output >= 0) ::close(output);
  }
  pid_t pid = -1;
  int output = -1;  // read end of the program's standard output
  std::mutex mu;
  bool reaped = false;
  ExitStatus status;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

sdkerrors::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& program,
                                                                     const std::vector<std::string>& arguments) {
  auto state = std::make_unique<State>();
  int ends[2];
  // A failure after this point destroys `state`, and its destructor closes the read end.
  if (::pipe(ends) != 0) return SystemError("start", program, errno);
  state->output = ends[0];
  // This process's write end closes when Start returns. The child's dup2 copy is then the only
  // writer, so ReadOutput reaches end of file once the child and whatever it started exit.
  OwnedFD writeEnd(ends[1]);
  ::fcntl(state->output, F_SETFD, FD_CLOEXEC);
  ::fcntl(writeEnd.get(), F_SETFD, FD_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A group of its own, so Kill also reaches what the program started (and
  // would otherwise keep the output pipe open).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With a process group of 0 the child's own ID becomes the group ID, so `-pid` in Kill addresses
  // the whole group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  auto argv = argumentVector(program, arguments);
  auto envp = childEnvironment();
  // posix_spawn takes `program` as a path and does no PATH lookup. It returns an error number
  // rather than setting errno.
  int failure = ::posix_spawn(&state->pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) return SystemError("start", program, failure);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

// Kill comes first so that Wait does not block on a program that is still running.
ChildProcess::~ChildProcess() {
  Kill();
  // Only the reaping matters here; a destructor has no one to tell of a failed wait.
  (void)Wait();
}

sdkerrors::Result<std::string> ChildProcess::ReadOutput() {
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t length = ::read(state_->output, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0) return SystemError("read output of process", std::to_string(state_->pid), errno);
    // A read of 0 means every holder of the write end has closed it.
    if (length == 0) return output;
    output.append(buffer, static_cast<size_t>(length));
  }
}

sdkerrors::Result<ExitStatus> ChildProcess::Wait() {
  {
    std::lock_guard lock(state_->mu);
    // The status is cached, so Wait can be called again, for example by the destructor after an
    // explicit Wait.
    if (state_->reaped) return state_->status;
  }
  // Waits without reaping first, so Kill never signals a reused process ID.
  siginfo_t info{};
  // This blocks without the lock, so Kill can still take the lock meanwhile. The ended program
  // stays a zombie, and its ID stays taken.
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return SystemError("wait for process", std::to_string(state_->pid), errno);
  }
  // Reaping happens under the lock, so Kill sees `reaped` set in the same step in which the ID
  // becomes free.
  std::lock_guard lock(state_->mu);
  int raw = 0;
  while (::waitpid(state_->pid, &raw, 0) < 0) {
    if (errno != EINTR) return SystemError("wait for process", std::to_string(state_->pid), errno);
  }
  state_->reaped = true;
  // A signalled end gives Code 0, and a normal exit gives Signal 0. A program ended by Kill
  // reports Code 0 and Signal 9 (SIGKILL).
  state_->status.Code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 0;
  state_->status.Signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return state_->status;
}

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
  auto envp = childEnvironment();
  pid_t pid = -1;
  // posix_spawnp looks the program up on PATH. With no file actions, the program inherits this
  // program's standard input, output and error.
  int failure = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) return SystemError("start", program, failure);
  // Reaped in the background, so an ended program leaves no zombie behind.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

sdkerrors::Error OpenBrowser(const std::string& url) {
#if defined(__APPLE__)
  return StartDetached("open", {url});
#else
  return StartDetached("xdg-open", {url});
#endif
}

}  // namespace pelmora::platform
