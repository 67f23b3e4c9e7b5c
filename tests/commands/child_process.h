#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelmora::commandstest {

// How a child is started.
struct ChildSpec {
  std::vector<std::string> args;  // args[0] is the program's path
  // Set on top of the test's environment, which first loses every PELMORA_
  // and DOVREL_ variable.
  std::map<std::string, std::string> env;
  // Standard input, output and error on one pseudo-terminal instead of
  // pipes; standard error is then part of Output.
  bool terminal = false;
};

// A running child whose output is collected as it arrives. The destructor
// kills and reaps a child that is still running.
class Child {
 public:
  explicit Child(const ChildSpec& spec);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Types `text` on the terminal or writes it to the input pipe.
  void Write(const std::string& text);
  // Ends the input pipe (pipes only).
  void CloseInput();
  void Signal(int signal);

  // The output once it contains `text`, or once the output ended without it.
  std::string WaitForOutput(const std::string& text);
  // Returns once the child closed every output.
  void WaitForOutputEnd();
  // The exit status; -1 when a signal ended the child or it hung and was killed.
  int Wait();

  std::string Output();
  std::string Errors();

 private:
  void collect(int fd, std::string& into);

  int pid_ = -1;
  int input_ = -1;
  int terminal_ = -1;
  std::optional<int> status_;
  std::mutex mu_;
  std::condition_variable changed_;
  int openOutputs_ = 0;
  std::string output_;
  std::string errors_;
  std::vector<std::thread> readers_;
};

struct ChildResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the pelmora binary to its end with `input` on a pipe.
ChildResult RunPelmora(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::string& input = "");

}  // namespace pelmora::commandstest
