/*
 * TerminalWidth keeps a column count. A SIGWINCH handler only sets an atomic flag, and Columns
 * clears that flag before it asks TIOCGWINSZ again. SilentLineReader clears ECHO when it is made
 * and restores the saved terminal settings when it is destroyed. Between those, ReadLine reads one
 * byte at a time while polling a wake pipe that Stop writes to.
 */
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/errors.h"
#include "platform/pipes_posix.h"
#include "platform/terminal.h"

namespace pelmora::platform {

namespace {

int descriptorOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return STDIN_FILENO;
    case StandardStream::Output:
      return STDOUT_FILENO;
    case StandardStream::Error:
      return STDERR_FILENO;
  }
  // Only reached for a value outside the enumerators; isatty then fails and the answer is false.
  return -1;
}

// Set by the SIGWINCH handler, so only a lock-free flag.
std::atomic<bool> windowChanged{false};
// Only a lock-free atomic may be touched from a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void noteWindowChange(int) { windowChanged.store(true); }

int outputColumns() {
  winsize size{};
  // Fails when standard output is no terminal, which gives 0.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

bool IsTerminal(StandardStream stream) { return isatty(descriptorOf(stream)) == 1; }

struct TerminalWidth::State {
  struct sigaction previous {};
  bool installed = false;
  int columns = 0;
};

TerminalWidth::TerminalWidth() : state_(std::make_unique<State>()) {
  struct sigaction action {};
  action.sa_handler = noteWindowChange;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Recorded only when sigaction succeeded, so the destructor restores only a handler it replaced.
  state_->installed = ::sigaction(SIGWINCH, &action, &state_->previous) == 0;
  // A change from here on is either read now or noted for the next call.
  windowChanged.store(false);
  state_->columns = outputColumns();
}

TerminalWidth::~TerminalWidth() {
  if (state_->installed) ::sigaction(SIGWINCH, &state_->previous, nullptr);
}

int TerminalWidth::Columns() {
  // exchange clears the flag in the same step, so a change after the clear is noted for the next
  // call.
  if (windowChanged.exchange(false)) state_->columns = outputColumns();
  return state_->columns;
}

void UseSystemConsole() {}

struct SilentLineReader::State {
  int fd = -1;
  termios saved{};
  bool restoreSettings = false;
  int wake[2] = {-1, -1};
};

SilentLineReader::SilentLineReader() : state_(std::make_unique<State>()) {
  int fd = STDIN_FILENO;
  state_->fd = fd;
  // On failure both ends are -1: ReadLine then fails and Stop does nothing.
  if (!MakePipe(state_->wake)) state_->wake[0] = state_->wake[1] = -1;
  // When standard input is no terminal, its settings are left alone and nothing is restored.
  if (::tcgetattr(fd, &state_->saved) != 0) return;
  termios silent = state_->saved;
  // Only ECHO is cleared; canonical mode stays, so bytes arrive once a line is entered.
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  state_->restoreSettings = ::tcsetattr(fd, TCSANOW, &silent) == 0;
}

SilentLineReader::~SilentLineReader() {
  if (state_->restoreSettings) ::tcsetattr(state_->fd, TCSANOW, &state_->saved);
  for (int fd : state_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

void SilentLineReader::Stop() {
  char byte = 1;
  // A byte written before ReadLine stays in the pipe, so the next read ends at once.
  if (state_->wake[1] >= 0) (void)!::write(state_->wake[1], &byte, 1);
}

sdkerrors::Result<std::string> SilentLineReader::ReadLine() {
  if (state_->wake[0] < 0) return sdkerrors::New("read password: cannot create a wake-up pipe");
  std::string line;
  while (true) {
    pollfd watched[2] = {{state_->fd, POLLIN, 0}, {state_->wake[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", "password", errno);
    }
    // The wake pipe wins over pending input, and its byte is left unread, so later reads stop as
    // well.
    if (watched[1].revents != 0) return sdkerrors::New("read password: stopped");
    char byte = 0;
    // One byte at a time, so nothing past the line end is taken from standard input.
    ssize_t got = ::read(state_->fd, &byte, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return SystemError("read", "password", errno);
    }
    if (got == 0) {
      // End of input after a partial line returns that line.
      if (line.empty()) return sdkerrors::New("read password: end of input");
      break;
    }
    if (byte == '\n') break;
    line += byte;
  }
  // Drops the carriage return of a CR LF line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace pelmora::platform
