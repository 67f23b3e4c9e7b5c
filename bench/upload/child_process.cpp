/*
 * Runs another program in a forked child and measures what it cost. The child is placed in its own
 * process group, reads stdin from /dev/null and writes stdout and stderr to a file. Measure polls
 * with wait4 and WNOHANG every 2 ms, sampling the child's thread count from /proc, until the child
 * ends. finish turns its rusage into ProcessFigures and throws with the last of its output on a
 * nonzero exit. pid_ becomes -1 once the child is reaped, which stops the destructor from killing
 * it. A flag set by the SIGINT/SIGTERM handler is turned into an exception by CheckInterrupt
 * inside polling loops.
 */
#include "upload/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "common/bench_support.h"

extern char** environ;

namespace pelmora::bench {

namespace {

// The gap between wait4 polls and thread-count samples.
constexpr auto sampleInterval = std::chrono::milliseconds(2);

// volatile sig_atomic_t is the type a signal handler may write.
volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

// "A=1" gives "A"; an entry without '=' is its own name.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The bench's environment with `overrides` replacing entries of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string name = nameOf(*entry);
    bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                [&](const std::string& o) { return nameOf(o) == name; });
    if (!replaced) env.emplace_back(*entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// The pointers point into texts, which must outlive the list and must not change size. The final
// nullptr ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// The "Threads:" line of /proc/<pid>/status; 0 once the process is gone.
int threadCount(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  ssize_t size = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (size <= 0) return 0;
  text[size] = '\0';
  const char* line = std::strstr(text, "\nThreads:");
  return line ? std::atoi(line + std::strlen("\nThreads:")) : 0;
}

// The last lines a failed child wrote.
std::string tail(const std::filesystem::path& path) {
  // The last 4096 bytes at most; a missing file gives size 0 and an empty string.
  constexpr std::streamoff kept = 4096;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  in.seekg(std::max<std::streamoff>(0, size - kept));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ChildProcess::ChildProcess(const ProcessSpec& spec) : name_(spec.argv.at(0)), output_(spec.output) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = environmentWith(spec.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  // O_CLOEXEC keeps these descriptors out of the exec'd program. The copies that dup2 makes onto
  // 0, 1 and 2 do not carry the flag, so they survive exec.
  int out = ::open(spec.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) throw std::runtime_error("cannot open the output of " + name_);
  // The clock starts before fork, so wall time includes starting the program.
  start_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  // The descriptors are closed first, so a failed fork leaks none of them.
  if (pid_ < 0) throw std::runtime_error("cannot start " + name_);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool ChildProcess::Running() {
  int status = 0;
  rusage usage{};
  if (pid_ <= 0) return false;
  // wait4 returns 0 while the child runs, and any result other than pid_ counts as still running.
  // Once it returns pid_, the child has been reaped.
  if (::wait4(pid_, &status, WNOHANG, &usage) != pid_) return true;
  pid_ = -1;
  return false;
}

ProcessFigures ChildProcess::Measure() {
  for (;;) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) return finish(status, usage);
    CheckInterrupt();
    // peakThreads_ is never reset, so it holds the highest count seen over this object's one
    // child.
    peakThreads_ = std::max(peakThreads_, threadCount(pid_));
    std::this_thread::sleep_for(sampleInterval);
  }
}

ProcessFigures ChildProcess::Stop() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  rusage usage{};
  // A child that has already exited but not been reaped still has its status collected here.
  if (::wait4(pid_, &status, 0, &usage) != pid_) throw std::runtime_error("cannot wait for " + name_);
  return finish(status, usage);
}

ProcessFigures ChildProcess::finish(int status, const rusage& usage) {
  // Clearing pid_ before any throw keeps the destructor from signalling a process that has already
  // been reaped.
  pid_ = -1;
  // ru_maxrss is in KiB on Linux, hence the division by 1024.
  ProcessFigures figures{
      .wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
      .cpuSeconds = CPUSeconds(usage),
      .peakRSSMiB = static_cast<double>(usage.ru_maxrss) / 1024.0,
      .peakThreads = peakThreads_,
  };
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // status is the raw wait status, e.g. exit code 1 shows as 256.
    throw std::runtime_error(fmt::format("{} failed (status {}); its last output:\n{}", name_, status, tail(output_)));
  }
  return figures;
}

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  // sa_flags stays 0, so no SA_RESTART is set.
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void CheckInterrupt() {
  if (interrupted) throw std::runtime_error("interrupted");
}

}  // namespace pelmora::bench
