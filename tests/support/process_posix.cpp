#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include "support/environment.h"
#include "support/process.h"

namespace pelmora::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Runs in the forked child, so it may only make async-signal-safe calls.
[[noreturn]] void becomeProgram(char* const argv[], char* const envp[], const char* workingDir) {
  if (workingDir != nullptr && chdir(workingDir) != 0) _exit(127);
  execve(argv[0], argv, envp);
  _exit(127);
}

// Whether `signal` was sent to process `pid` and no thread of it took it
// yet; false once the process is gone or cannot be looked at.
bool signalPending(int pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string field = "ShdPnd:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) != 0) continue;
    unsigned long long pending = std::stoull(line.substr(field.size()), nullptr, 16);
    return ((pending >> (signal - 1)) & 1) != 0;
  }
  return false;
}

bool writableBefore(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd writable{fd, POLLOUT, 0};
  return poll(&writable, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

struct Process::Native {
  int pid = -1;
  int input = -1;       // the input pipe's end or the terminal
  int childInput = -1;  // kept open so that writing to an ended child cannot raise SIGPIPE
  std::vector<int> outputs;
  int wake[2] = {-1, -1};  // readable once the collectors must stop

  void startOnPipes(char* const argv[], char* const envp[], const char* workingDir);
  void startOnTerminal(char* const argv[], char* const envp[], const char* workingDir, int columns);
};

namespace {

winsize windowOf(int columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  return size;
}

}  // namespace

void Process::Native::startOnPipes(char* const argv[], char* const envp[], const char* workingDir) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) fail("pipe2");
  pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // A group of its own, so that a kill reaches what it starts too.
    setpgid(0, 0);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    becomeProgram(argv, envp, workingDir);
  }
  setpgid(pid, pid);
  close(out[1]);
  close(err[1]);
  childInput = in[0];
  input = in[1];
  outputs = {out[0], err[0]};
}

void Process::Native::startOnTerminal(char* const argv[], char* const envp[], const char* workingDir, int columns) {
  int terminal = -1;
  winsize size = windowOf(columns);
  // The child leads a session of its own, and so a group of its own.
  pid = forkpty(&terminal, nullptr, nullptr, columns > 0 ? &size : nullptr);
  if (pid < 0) fail("forkpty");
  if (pid == 0) becomeProgram(argv, envp, workingDir);
  fcntl(terminal, F_SETFD, FD_CLOEXEC);
  input = terminal;
  outputs = {terminal};
}

Process::Process(const ProcessSpec& spec)
    : native_(std::make_unique<Native>()), deadline_(Clock::now() + spec.timeLimit), terminal_(spec.terminal) {
  std::vector<std::string> args = spec.args;
  std::vector<std::string> env = ChildEnvironment(spec.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  const char* workingDir = spec.workingDir.empty() ? nullptr : spec.workingDir.c_str();
  if (pipe2(native_->wake, O_CLOEXEC) != 0) fail("pipe2");
  if (spec.terminal) {
    native_->startOnTerminal(argv.data(), envp.data(), workingDir, spec.terminalColumns);
  } else {
    native_->startOnPipes(argv.data(), envp.data(), workingDir);
  }
  // Writes wait for room only until the time limit.
  fcntl(native_->input, F_SETFL, fcntl(native_->input, F_GETFL) | O_NONBLOCK);
  openOutputs_ = native_->outputs.size();
  for (size_t stream = 0; stream < native_->outputs.size(); ++stream) {
    collectors_.emplace_back([this, stream] { collect(stream); });
  }
  reaper_ = std::thread([this] { reap(); });
}

Process::~Process() {
  {
    std::lock_guard lock(mu_);
    if (!ended_) killAll();
  }
  reaper_.join();
  wakeCollectors();
  for (auto& collector : collectors_) collector.join();
  std::set<int> open = {native_->input, native_->childInput, native_->wake[0], native_->wake[1]};
  open.insert(native_->outputs.begin(), native_->outputs.end());
  for (int fd : open) {
    if (fd >= 0) close(fd);
  }
}

void Process::collect(size_t stream) {
  pollfd fds[] = {{native_->outputs[stream], POLLIN, 0}, {native_->wake[0], POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    ssize_t got = read(fds[0].fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;  // the pipe's end, or EIO once the terminal's last user is gone
    received(stream, buffer, static_cast<size_t>(got));
  }
  outputEnded();
}

void Process::reap() {
  int raw = 0;
  pid_t done = -1;
  do {
    done = waitpid(native_->pid, &raw, 0);
  } while (done < 0 && errno == EINTR);
  childEnded(done == native_->pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
}

void Process::killAll() {
  // The group is missing only while the child has not yet made it.
  if (kill(-native_->pid, SIGKILL) != 0) kill(native_->pid, SIGKILL);
}

void Process::wakeCollectors() { [[maybe_unused]] ssize_t wrote = write(native_->wake[1], "x", 1); }

void Process::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(native_->input, text.data() + done, text.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (!(errno == EINTR || (errno == EAGAIN && writableBefore(native_->input, deadline_)))) {
      fail("write to the child");
    }
  }
}

void Process::CloseInput() {
  if (terminal_ || native_->input < 0) return;
  close(native_->input);
  native_->input = -1;
}

void Process::Signal(int signal) {
  std::lock_guard lock(mu_);
  if (!ended_) kill(native_->pid, signal);
}

void Process::ResizeTerminal(int columns) {
  if (!terminal_) throw std::logic_error("only a child on a terminal has a window to resize");
  winsize size = windowOf(columns);
  // The terminal tells its foreground group, the child's, of the change.
  if (ioctl(native_->input, TIOCSWINSZ, &size) != 0) fail("resize the terminal");
}

void Process::SignalTaken(int signal) {
  Signal(signal);
  WaitUntil([&] { return !signalPending(native_->pid, signal); });
}

}  // namespace pelmora::testsupport
