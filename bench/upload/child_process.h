#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmora::bench {

// What a child process cost, from its start to its end.
struct ProcessFigures {
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system
  double peakRSSMiB = 0;
  int peakThreads = 0;  // sampled every few milliseconds
};

struct ProcessSpec {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // "NAME=value", set on top of the bench's own environment
  std::filesystem::path output;  // receives stdout and stderr
};

// A program run in its own process group, so a Ctrl-C reaches only the
// bench, which then ends its children. Killed and reaped on destruction if
// still running.
class ChildProcess {
 public:
  explicit ChildProcess(const ProcessSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Running();
  // Waits for the end, sampling the thread count; fails unless it exits 0.
  ProcessFigures Measure();
  // Sends SIGTERM and waits; fails unless it exits 0.
  ProcessFigures Stop();

 private:
  ProcessFigures finish(int status, const rusage& usage);

  std::string name_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point start_;
  int peakThreads_ = 0;
};

// Makes SIGINT and SIGTERM end the bench through its ordinary clean-up.
void InstallInterruptHandler();
// Throws once an interrupt has arrived.
void CheckInterrupt();

}  // namespace pelmora::bench
