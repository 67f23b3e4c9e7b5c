#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelmora::testing {

// How a child process is started.
struct ProcessSpec {
  std::vector<std::string> args;  // args[0] is the program path
  // Added to the test's environment, which loses every PELMORA_ and DOVREL_
  // variable first so that the child sees only what the test sets.
  std::map<std::string, std::string> env;
  std::string workingDir;
  // Standard input, output and error on a pseudo-terminal instead of pipes
  // (standard error is then part of Output).
  bool terminal = false;
};

// A running child with its output collected by threads of its own. The
// destructor kills and reaps it if it is still running.
class Process {
 public:
  explicit Process(const ProcessSpec& spec);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Signal(int signal);
  // The exit status, or nothing when the child has not ended within
  // `hangGuard` (a bound that only catches hangs); it is then killed.
  std::optional<int> Wait(std::chrono::seconds hangGuard = std::chrono::seconds(120));

  std::string Output();
  std::string Errors();

 private:
  void collect(int fd, std::string& into);

  int pid_ = -1;
  std::mutex mu_;
  std::condition_variable ended_;
  std::optional<int> status_;
  std::string output_;
  std::string errors_;
  std::vector<std::thread> readers_;
  std::thread waiter_;
};

struct ProcessResult {
  int exitCode = -1;  // -1: killed after hanging
  std::string out;
  std::string err;
};

ProcessResult RunProcess(const ProcessSpec& spec);

// Waits until `condition` holds; false when it has not within `hangGuard`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds hangGuard = std::chrono::seconds(60));

}  // namespace pelmora::testing
