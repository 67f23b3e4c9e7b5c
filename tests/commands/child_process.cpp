/*
 * Starts a program as a child process, either on three pipes or on one pseudo-terminal, and
 * gathers what it prints on reader threads while a test waits for some text, for the end of output
 * or for the exit. The constructor builds the argument and environment arrays, forks, and starts
 * one reader per output descriptor. Each reader appends under `mu_`, notifies `changed_` and, at
 * end of input, lowers `openOutputs_`, which the waiting methods watch. `Wait` reaps the child
 * once and caches the status. The destructor must join the readers because they write into this
 * object's members.
 */
#include "child_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

// Declared so that `childEnvironment` can copy the test process's own environment.
extern char** environ;

namespace pelmora::commandstest {

namespace {

// Only catches a hung child; no test relies on it for timing.
constexpr auto hangGuard = std::chrono::seconds(60);

// Drops each inherited variable named PELMORA_… or DOVREL_…, and each one that `extra` overrides,
// then appends all of `extra`. For example, an inherited PATH=/usr/bin with `extra` {PATH: /x}
// leaves only PATH=/x. An entry without '=' is treated as wholly its name.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    std::string name = variable.substr(0, variable.find('='));
    if (name.rfind("PELMORA_", 0) == 0 || name.rfind("DOVREL_", 0) == 0 || extra.count(name) > 0) continue;
    env.push_back(variable);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into `texts`, so that vector must outlive the exec and stay unresized; the
// constructor keeps `args` and `env` as locals for this reason. The trailing null ends the array,
// as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Reads errno, so it must be called right after the call that failed.
void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Child::Child(const ChildSpec& spec) {
  std::vector<std::string> args = spec.args;
  std::vector<std::string> env = childEnvironment(spec.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  if (spec.terminal) {
    // The child gets the terminal as its standard input, output and error, and `terminal_` holds
    // the parent's end. That is why a single reader collects both streams into `output_`.
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ < 0) fail("forkpty");
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      // Reached only when execve failed. _exit skips the copied parent's destructors, and Wait
      // then reports 127.
      _exit(127);
    }
    openOutputs_ = 1;
    readers_.emplace_back([this] { collect(terminal_, output_); });
    return;
  }
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the executed program. The duplicates dup2 makes on 0,
  // 1 and 2 do not carry the flag, so those stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) fail("pipe2");
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops the child's ends, so a reader sees end of file once the child's copies close.
  // Closing `input_` later gives the child end of file too.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  // Set before the readers start, so a reader that finishes at once cannot drive the count below
  // zero.
  openOutputs_ = 2;
  readers_.emplace_back([this, fd = out[0]] {
    collect(fd, output_);
    close(fd);
  });
  readers_.emplace_back([this, fd = err[0]] {
    collect(fd, errors_);
    close(fd);
  });
}

// Kills only a child not yet reaped, then closes input and joins every reader before the members
// the readers use are destroyed.
Child::~Child() {
  if (!status_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  CloseInput();
  // A pseudo-terminal's reader ends when the master reports the hang-up.
  for (auto& reader : readers_) reader.join();
  if (terminal_ >= 0) close(terminal_);
}

// Loops until end of file or a read error other than EINTR. Each chunk is appended under the lock
// and wakes the waiters. The final decrement tells WaitForOutputEnd that this stream is done.
void Child::collect(int fd, std::string& into) {
  char buffer[4096];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard lock(mu_);
    into.append(buffer, static_cast<size_t>(got));
    changed_.notify_all();
  }
  std::lock_guard lock(mu_);
  --openOutputs_;
  changed_.notify_all();
}

void Child::Write(const std::string& text) {
  // After CloseInput on a pipe child `input_` is -1, so later text is silently dropped rather than
  // failing.
  int fd = terminal_ >= 0 ? terminal_ : input_;
  if (fd >= 0 && write(fd, text.data(), text.size()) < 0) fail("write to child");
}

// Resetting to -1 makes a second call (RunPelmora, then the destructor) close nothing.
void Child::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void Child::Signal(int signal) { kill(pid_, signal); }

// Looks for `text` in both streams but returns only standard output. When `hangGuard` passes it
// returns whatever arrived, without error.
std::string Child::WaitForOutput(const std::string& text) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, hangGuard, [&] {
    return output_.find(text) != std::string::npos || errors_.find(text) != std::string::npos || openOutputs_ == 0;
  });
  return output_;
}

void Child::WaitForOutputEnd() {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, hangGuard, [&] { return openOutputs_ == 0; });
}

// Polls with WNOHANG every 5 ms. Past the deadline it sends SIGKILL on each pass until the child
// is reaped, and that kill yields status -1.
int Child::Wait() {
  if (status_) return *status_;
  auto deadline = std::chrono::steady_clock::now() + hangGuard;
  int raw = 0;
  // Waits without blocking forever, so a hung child fails the test instead of the suite.
  while (true) {
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) fail("waitpid");
    if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return *status_;
}

std::string Child::Output() {
  std::lock_guard lock(mu_);
  return output_;
}

std::string Child::Errors() {
  std::lock_guard lock(mu_);
  return errors_;
}

// Waits for the exit and then for both readers to finish, so output still buffered in the pipes is
// part of the result.
ChildResult RunPelmora(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::string& input) {
  std::vector<std::string> argv{PELMORA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child({.args = argv, .env = env});
  child.Write(input);
  child.CloseInput();
  int status = child.Wait();
  child.WaitForOutputEnd();
  return {status, child.Output(), child.Errors()};
}

}  // namespace pelmora::commandstest
