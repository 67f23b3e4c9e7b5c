#pragma once

#include <memory>
#include <string>

#include "sdkerrors/error.h"

// The process's standard streams and the terminal behind them.
namespace pelmora::platform {

enum class StandardStream { Input, Output, Error };

// Output and error: the stream is a character device (a terminal; on Windows
// also the NUL device). Input: the stream is an interactive terminal or
// console.
bool IsTerminal(StandardStream stream);

// The width of the terminal on standard output, kept current while it
// lives: read when made and again once the window changed size (POSIX:
// after SIGWINCH; Windows: at every call). One at a time; when it ends, the
// window-change handling that was there before it comes back.
class TerminalWidth {
 public:
  TerminalWidth();
  ~TerminalWidth();
  TerminalWidth(const TerminalWidth&) = delete;
  TerminalWidth& operator=(const TerminalWidth&) = delete;

  // In columns; 0 when standard output is no terminal or tells no width.
  // Not to be called from two threads at once.
  int Columns();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Makes std::cout and std::cerr write UTF-8 text as the system shows it. On
// Windows the bytes go to the handle unchanged, or as wide text to a
// console; on POSIX nothing needs doing. Called once at start-up.
void UseSystemConsole();

// Reads one line typed at the terminal on standard input with echo off, for
// secrets. Echo goes off when the reader is made, so whatever is typed after
// a prompt written next is never shown, and comes back (with every other
// setting) when it is destroyed.
class SilentLineReader {
 public:
  SilentLineReader();
  ~SilentLineReader();
  SilentLineReader(const SilentLineReader&) = delete;
  SilentLineReader& operator=(const SilentLineReader&) = delete;

  // The line without its line end. Fails at the end of input before a line
  // end with nothing read, on a read error, and when Stop ends the read.
  sdkerrors::Result<std::string> ReadLine();
  // Ends a read in progress, or the next one, at once. Safe from any thread.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmora::platform
