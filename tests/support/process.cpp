#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "support/environment.h"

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

bool writableBefore(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd writable{fd, POLLOUT, 0};
  return poll(&writable, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

Process::Process(const ProcessSpec& spec) : deadline_(Clock::now() + spec.timeLimit), terminal_(spec.terminal) {
  std::vector<std::string> args = spec.args;
  std::vector<std::string> env = ChildEnvironment(spec.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  const char* workingDir = spec.workingDir.empty() ? nullptr : spec.workingDir.c_str();
  if (pipe2(wake_, O_CLOEXEC) != 0) fail("pipe2");
  if (spec.terminal) {
    startOnTerminal(argv.data(), envp.data(), workingDir);
  } else {
    startOnPipes(argv.data(), envp.data(), workingDir);
  }
  // Writes wait for room only until the time limit.
  fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
  collector_ = std::thread([this] { collect(); });
  reaper_ = std::thread([this] { reap(); });
}

void Process::startOnPipes(char* const argv[], char* const envp[], const char* workingDir) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) fail("pipe2");
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // A group of its own, so that a kill reaches what it starts too.
    setpgid(0, 0);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    becomeProgram(argv, envp, workingDir);
  }
  setpgid(pid_, pid_);
  close(out[1]);
  close(err[1]);
  childInput_ = in[0];
  input_ = in[1];
  outputs_ = {out[0], err[0]};
}

void Process::startOnTerminal(char* const argv[], char* const envp[], const char* workingDir) {
  int terminal = -1;
  // The child leads a session of its own, and so a group of its own.
  pid_ = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid_ < 0) fail("forkpty");
  if (pid_ == 0) becomeProgram(argv, envp, workingDir);
  fcntl(terminal, F_SETFD, FD_CLOEXEC);
  input_ = terminal;
  outputs_ = {terminal};
}

Process::~Process() {
  {
    std::lock_guard lock(mu_);
    if (!ended_) killAll();
  }
  reaper_.join();
  wakeCollector();
  collector_.join();
  std::set<int> open = {input_, childInput_, wake_[0], wake_[1]};
  open.insert(outputs_.begin(), outputs_.end());
  for (int fd : open) {
    if (fd >= 0) close(fd);
  }
}

void Process::collect() {
  std::vector<pollfd> fds;
  for (int fd : outputs_) fds.push_back({fd, POLLIN, 0});
  fds.push_back({wake_[0], POLLIN, 0});
  std::string* sinks[] = {&output_, &errors_};
  size_t open = outputs_.size();
  char buffer[4096];
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds.back().revents != 0) break;
    for (size_t i = 0; i < outputs_.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {  // the pipe's end, or EIO once the terminal's last user is gone
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard lock(mu_);
      sinks[i]->append(buffer, static_cast<size_t>(got));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  outputsEnded_ = true;
  changed_.notify_all();
}

void Process::reap() {
  int raw = 0;
  pid_t done = -1;
  do {
    done = waitpid(pid_, &raw, 0);
  } while (done < 0 && errno == EINTR);
  std::lock_guard lock(mu_);
  exitCode_ = done == pid_ && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ended_ = true;
  changed_.notify_all();
}

void Process::killAll() {
  // The group is missing only while the child has not yet made it.
  if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
}

void Process::wakeCollector() { [[maybe_unused]] ssize_t wrote = write(wake_[1], "x", 1); }

void Process::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(input_, text.data() + done, text.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (!(errno == EINTR || (errno == EAGAIN && writableBefore(input_, deadline_)))) {
      fail("write to the child");
    }
  }
}

void Process::CloseInput() {
  if (terminal_ || input_ < 0) return;
  close(input_);
  input_ = -1;
}

void Process::Signal(int signal) {
  std::lock_guard lock(mu_);
  if (!ended_) kill(pid_, signal);
}

std::string Process::WaitForOutput(const std::string& text) {
  std::unique_lock lock(mu_);
  changed_.wait_until(lock, deadline_, [&] {
    return output_.find(text) != std::string::npos || errors_.find(text) != std::string::npos || outputsEnded_;
  });
  return output_;
}

ProcessResult Process::Wait() {
  std::unique_lock lock(mu_);
  if (!changed_.wait_until(lock, deadline_, [this] { return ended_ && outputsEnded_; })) {
    timedOut_ = true;
    killAll();
    changed_.wait(lock, [this] { return ended_; });
    // Something outside the group may still hold an output open.
    wakeCollector();
    changed_.wait(lock, [this] { return outputsEnded_; });
  }
  return {.exitCode = exitCode_, .timedOut = timedOut_, .out = output_, .err = errors_};
}

std::string Process::Output() {
  std::lock_guard lock(mu_);
  return output_;
}

std::string Process::Errors() {
  std::lock_guard lock(mu_);
  return errors_;
}

ProcessResult RunProcess(const ProcessSpec& spec, const std::string& input) {
  Process process(spec);
  process.Write(input);
  process.CloseInput();
  return process.Wait();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  auto giveUp = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace pelmora::testsupport
