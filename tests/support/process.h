#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmora::testsupport {

// How a child is started.
struct ProcessSpec {
  std::vector<std::string> args;  // args[0] is the program's path
  // Set on top of the test's environment, which first loses every variable
  // a test clears (see MustClear), so the child sees only what the test sets.
  std::map<std::string, std::string> env = {};
  std::string workingDir = "";  // "" keeps the test's
  // Standard input, output and error on one pseudo-terminal instead of
  // pipes; standard error is then part of the output.
  bool terminal = false;
  // Past it the child and whatever it started are killed; it only catches
  // hangs, no test relies on it for timing.
  std::chrono::seconds timeLimit{120};
};

struct ProcessResult {
  int exitCode = -1;      // -1 when a signal ended the child
  bool timedOut = false;  // killed once its time limit passed
  std::string out;
  std::string err;
};

// A running child whose output is collected as it arrives. The destructor
// kills and reaps a child that is still running.
class Process {
 public:
  explicit Process(const ProcessSpec& spec);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Types `text` on the terminal or writes it to the input pipe.
  void Write(const std::string& text);
  // Ends the input pipe; a terminal's input stays open.
  void CloseInput();
  void Signal(int signal);

  // The output once it or the error output holds `text`, or once the
  // outputs ended or the time limit passed without it.
  std::string WaitForOutput(const std::string& text);
  // Waits until the child ended and closed its outputs; past the time limit
  // it is killed first.
  ProcessResult Wait();

  std::string Output();
  std::string Errors();

 private:
  void startOnPipes(char* const argv[], char* const envp[], const char* workingDir);
  void startOnTerminal(char* const argv[], char* const envp[], const char* workingDir);
  void collect();
  void reap();
  void killAll();
  void wakeCollector();

  std::chrono::steady_clock::time_point deadline_;
  bool terminal_ = false;
  int pid_ = -1;
  int input_ = -1;        // the input pipe's end or the terminal
  int childInput_ = -1;   // kept open so that writing to an ended child cannot raise SIGPIPE
  std::vector<int> outputs_;
  int wake_[2] = {-1, -1};  // ends the collector when outputs outlive a killed child

  std::mutex mu_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool outputsEnded_ = false;
  bool timedOut_ = false;
  int exitCode_ = -1;
  std::string output_;
  std::string errors_;
  std::thread collector_;
  std::thread reaper_;
};

// Runs a child to its end with `input` on its standard input.
ProcessResult RunProcess(const ProcessSpec& spec, const std::string& input = "");

// Waits until `condition` holds; false when it has not within `limit`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace pelmora::testsupport
