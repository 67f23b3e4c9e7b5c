/*
 * Starts a child process for tests and gathers its output and exit status. The constructor starts
 * the child in one of two ways. With a pseudo-terminal it uses forkpty and execve; otherwise it
 * uses posix_spawn with stdout and stderr on pipes. It then starts reader threads that append to
 * output_ and errors_ under mu_, and a waiter thread that reaps the child and stores status_. Wait
 * blocks on ended_, then joins the readers so the text is complete, or kills the child with
 * SIGKILL when hangGuard runs out. The destructor waits the same way and joins every thread.
 */
#include "process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// The parent's own environment, which childEnvironment copies from.
extern char** environ;

namespace pelmora::testing {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Drops PELMORA_ and DOVREL_ variables and any name that extra sets, then appends extra in map
// order. For example, PELMORA_URL=x, HOME=/h and extra {HOME: /t} give HOME=/t, and PELMORA_URL is
// gone.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    // A variable without '=' gets npos here, so its whole text counts as the name.
    std::string name = variable.substr(0, variable.find('='));
    if (startsWith(name, "PELMORA_") || startsWith(name, "DOVREL_") || extra.count(name) > 0) continue;
    env.push_back(variable);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into the buffers of texts, so texts must outlive the result and stay
// unresized; the trailing nullptr ends the array for execve and posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// posix_spawn returns its error number instead of setting errno, so rc itself goes to strerror.
void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

}  // namespace

Process::Process(const ProcessSpec& spec) {
  std::vector<std::string> args = spec.args;
  std::vector<std::string> env = childEnvironment(spec.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  if (spec.terminal) {
    int master = -1;
    // The child's stdin, stdout and stderr become the terminal, so everything it prints lands in
    // output_.
    pid_ = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
      // _exit(127) skips the parent's copied atexit handlers and buffers; a failed chdir or exec
      // then shows up as exit status 127.
      if (!spec.workingDir.empty() && chdir(spec.workingDir.c_str()) != 0) _exit(127);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    readers_.emplace_back([this, master] { collect(master, output_); });
  } else {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input from /dev/null, so a child that reads it gets end-of-file instead of
    // blocking.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!spec.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.workingDir.c_str());
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends so each reader sees end-of-file once no process holds them.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
      close(out[0]);
      close(err[0]);
      check(rc, "posix_spawn");
    }
    readers_.emplace_back([this, fd = out[0]] { collect(fd, output_); });
    readers_.emplace_back([this, fd = err[0]] { collect(fd, errors_); });
  }
  waiter_ = std::thread([this] {
    int status = 0;
    // Retries only when interrupted by a signal.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    // Death by signal maps to 128 plus its number: SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ended_.notify_all();
  });
}

Process::~Process() {
  // Wait(0) kills a child that is still running; the second Wait then gives the waiter up to 10
  // seconds to record its status before the join.
  if (!Wait(std::chrono::seconds(0))) Wait(std::chrono::seconds(10));
  waiter_.join();
  for (auto& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
}

void Process::collect(int fd, std::string& into) {
  char buffer[4096];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a terminal's master reports EIO once the child is gone
    // The lock is taken per chunk, so Output and Errors can read while collection goes on.
    std::lock_guard lock(mu_);
    into.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
}

void Process::Signal(int signal) { kill(pid_, signal); }

std::optional<int> Process::Wait(std::chrono::seconds hangGuard) {
  {
    std::unique_lock lock(mu_);
    if (ended_.wait_for(lock, hangGuard, [this] { return status_.has_value(); })) {
      int status = *status_;
      // Unlocked before joining, because each reader takes mu_ to append and would otherwise block
      // the join forever.
      lock.unlock();
      for (auto& reader : readers_) {
        if (reader.joinable()) reader.join();
      }
      return status;
    }
  }
  // On timeout the child is killed; the waiter thread still records its status later.
  kill(pid_, SIGKILL);
  return std::nullopt;
}

std::string Process::Output() {
  std::lock_guard lock(mu_);
  return output_;
}

std::string Process::Errors() {
  std::lock_guard lock(mu_);
  return errors_;
}

ProcessResult RunProcess(const ProcessSpec& spec) {
  Process process(spec);
  auto status = process.Wait();
  return ProcessResult{.exitCode = status.value_or(-1), .out = process.Output(), .err = process.Errors()};
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds hangGuard) {
  auto giveUp = std::chrono::steady_clock::now() + hangGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    // Polls every 10 ms on the steady clock, so wall-clock changes do not affect the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace pelmora::testing
