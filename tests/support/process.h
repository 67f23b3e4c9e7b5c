#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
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
  // pipes; standard error is then part of the output. POSIX only.
  bool terminal = false;
  // The terminal's width in columns; 0 leaves it untold.
  int terminalColumns = 0;
  // Past it the child and whatever it started are killed; it only catches
  // hangs, no test relies on it for timing.
  std::chrono::seconds timeLimit{120};
};

struct ProcessResult {
  int exitCode = -1;      // -1 when a signal or the time limit ended the child; 127 when it could not start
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
  // POSIX only: Windows programs get no signals (it throws there).
  void Signal(int signal);
  // Gives the child's terminal another width, as a resized window does;
  // the child is told with SIGWINCH. POSIX only, like the terminal.
  void ResizeTerminal(int columns);
  // Signal, then waits until the child has taken the signal off its pending
  // set (or ended), so that a signal sent next cannot merge with it.
  void SignalTaken(int signal);

  // The output once it or the error output holds `text`, or once the
  // outputs ended or the time limit passed without it.
  std::string WaitForOutput(const std::string& text);
  // Waits until the child ended and closed its outputs; past the time limit
  // it is killed first.
  ProcessResult Wait();

  std::string Output();
  std::string Errors();

 private:
  struct Native;  // the system's handles of the child; one form per system

  // Each system's own.
  void collect(size_t stream);  // reads one output to its end
  void reap();
  void killAll();
  // Ends the collectors when outputs outlive a killed child.
  void wakeCollectors();

  // What the collectors and the reaper report.
  void received(size_t stream, const char* bytes, size_t size);
  void outputEnded();
  void childEnded(int exitCode);

  std::unique_ptr<Native> native_;
  std::chrono::steady_clock::time_point deadline_;
  bool terminal_ = false;

  std::mutex mu_;
  std::condition_variable changed_;
  bool ended_ = false;
  size_t openOutputs_ = 0;
  bool timedOut_ = false;
  int exitCode_ = -1;
  std::string output_;
  std::string errors_;
  std::vector<std::thread> collectors_;  // one per output stream
  std::thread reaper_;
};

// Runs a child to its end with `input` on its standard input.
ProcessResult RunProcess(const ProcessSpec& spec, const std::string& input = "");

// Waits until `condition` holds; false when it has not within `limit`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace pelmora::testsupport
