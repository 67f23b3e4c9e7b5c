#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdkerrors/error.h"

// This program and the programs it starts.
namespace pelmora::platform {

// The program's arguments in UTF-8, without its own name: POSIX passes them
// as given; Windows converts its wide command line.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The running executable's path as the system reports it; links may remain.
sdkerrors::Result<std::string> ExecutablePath();

// Whether a running program's executable can be replaced only after it exits.
bool RunningExecutableIsLocked();

long CurrentProcessID();

// Whether the desktop's file explorer started this program (a double click),
// so its console closes as soon as it ends. Never on POSIX.
bool StartedFromExplorer();

// Variables no started program inherits: the project token's, which a
// browser, its helpers or a downloaded program have no business reading.
// Windows compares the names without regard to case, as it reads them.
inline constexpr std::array<std::string_view, 2> WithheldVariables{"PELMORA_TOKEN", "DOVREL_TOKEN"};

// How a started program ended.
struct ExitStatus {
  int Code = 0;    // its exit code
  int Signal = 0;  // the signal that ended it, else 0
};

// A started program whose standard output is read through a pipe; its
// standard input and error are the null device. It gets this program's
// environment less the withheld variables, as every started program does.
class ChildProcess {
 public:
  // "start <program>: <reason>" on failure.
  static sdkerrors::Result<std::unique_ptr<ChildProcess>> Start(const std::string& program,
                                                                const std::vector<std::string>& arguments);
  // Kills and reaps a program that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Everything the program writes to standard output, until it closes it.
  sdkerrors::Result<std::string> ReadOutput();
  sdkerrors::Result<ExitStatus> Wait();
  // Ends the program and whatever it started at once. Safe from any thread,
  // also after it ended.
  void Kill();

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts a program that may outlive this one, without a window and without
// waiting for it; "start <program>: <reason>" on failure. A program named
// without a folder is looked up on the PATH only, never in the current
// folder.
sdkerrors::Error StartDetached(const std::string& program, const std::vector<std::string>& arguments);

// Opens `url` in the user's browser (xdg-open; open on macOS; the URL
// protocol handler on Windows) without waiting for it; "start <program>:
// <reason>" when it cannot be started.
sdkerrors::Error OpenBrowser(const std::string& url);

}  // namespace pelmora::platform
