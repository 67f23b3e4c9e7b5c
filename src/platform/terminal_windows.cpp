#include <windows.h>

#include <atomic>
#include <iostream>
#include <streambuf>

#include "platform/errors.h"
#include "platform/terminal.h"
#include "platform/wide.h"

namespace pelmora::platform {

namespace {

HANDLE handleOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::Output:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::Error:
      return GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// UTF-8 text out to a standard handle, past msvcrt's text mode: bytes
// unchanged to files and pipes, wide text to a console. A character split
// across two flushes is held back until it is whole.
class HandleBuffer final : public std::streambuf {
 public:
  explicit HandleBuffer(StandardStream stream) : stream_(stream) { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type c) override {
    if (flushWhole() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override { return flushWhole(); }

 private:
  // Writes what is buffered up to its last complete UTF-8 character.
  int flushWhole() {
    std::string_view pending(pbase(), static_cast<size_t>(pptr() - pbase()));
    size_t whole = completeLength(pending);
    bool written = send(pending.substr(0, whole));
    std::string rest(pending.substr(whole));
    setp(buffer_, buffer_ + sizeof buffer_);
    for (char c : rest) *pptr() = c, pbump(1);
    return written ? 0 : -1;
  }

  static size_t completeLength(std::string_view text) {
    size_t start = text.size();
    // Up to three continuation bytes end a sequence that may be unfinished.
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
      --start;
    }
    if (start == 0) return text.size();
    auto lead = static_cast<unsigned char>(text[start - 1]);
    size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return text.size() - (start - 1) < expected ? start - 1 : text.size();
  }

  bool send(std::string_view bytes) {
    if (bytes.empty()) return true;
    HANDLE handle = handleOf(stream_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    if (isConsole(handle)) {
      std::wstring wide = Widen(bytes);
      DWORD written = 0;
      if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return true;
    }
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  StandardStream stream_;
  char buffer_[4096];
};

}  // namespace

bool IsTerminal(StandardStream stream) {
  HANDLE handle = handleOf(stream);
  if (stream == StandardStream::Input) return isConsole(handle);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR;
}

// The console says its size on request; there is no notice to wait for.
struct TerminalWidth::State {};

TerminalWidth::TerminalWidth() : state_(std::make_unique<State>()) {}

TerminalWidth::~TerminalWidth() = default;

int TerminalWidth::Columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void UseSystemConsole() {
  // Never destroyed: the streams flush into them while the program exits.
  static auto* output = new HandleBuffer(StandardStream::Output);
  static auto* error = new HandleBuffer(StandardStream::Error);
  std::cout.rdbuf(output);
  std::cerr.rdbuf(error);
  std::clog.rdbuf(error);
}

struct SilentLineReader::State {
  HANDLE input = INVALID_HANDLE_VALUE;
  DWORD savedMode = 0;
  bool restoreMode = false;
  HANDLE stop = nullptr;  // a manual-reset event
};

SilentLineReader::SilentLineReader() : state_(std::make_unique<State>()) {
  state_->input = GetStdHandle(STD_INPUT_HANDLE);
  state_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!GetConsoleMode(state_->input, &state_->savedMode)) return;
  DWORD silent = (state_->savedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT;
  state_->restoreMode = SetConsoleMode(state_->input, silent) != 0;
}

SilentLineReader::~SilentLineReader() {
  if (state_->restoreMode) SetConsoleMode(state_->input, state_->savedMode);
  if (state_->stop != nullptr) CloseHandle(state_->stop);
}

void SilentLineReader::Stop() {
  if (state_->stop != nullptr) SetEvent(state_->stop);
}

sdkerrors::Result<std::string> SilentLineReader::ReadLine() {
  if (state_->stop == nullptr) return sdkerrors::New("read password: cannot create a stop event");
  std::wstring typed;  // from a console, as wide text
  std::string line;    // from a file or pipe, as bytes
  bool console = state_->restoreMode;
  for (;;) {
    // A console's handle is signalled when input waits; anything else is
    // read directly.
    if (console) {
      HANDLE waited[2] = {state_->stop, state_->input};
      DWORD which = WaitForMultipleObjects(2, waited, FALSE, INFINITE);
      if (which == WAIT_OBJECT_0) return sdkerrors::New("read password: stopped");
      if (which != WAIT_OBJECT_0 + 1) return LastSystemError("read", "password");
      INPUT_RECORD record{};
      DWORD count = 0;
      // Key releases and other events would block ReadConsoleW; drop them.
      if (!PeekConsoleInputW(state_->input, &record, 1, &count)) return LastSystemError("read", "password");
      if (count == 1 && !(record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
                          record.Event.KeyEvent.uChar.UnicodeChar != 0)) {
        ReadConsoleInputW(state_->input, &record, 1, &count);
        continue;
      }
      wchar_t c = 0;
      DWORD read = 0;
      if (!ReadConsoleW(state_->input, &c, 1, &read, nullptr)) return LastSystemError("read", "password");
      if (read == 0) continue;
      if (c == L'\n') break;
      typed += c;
      continue;
    }
    if (WaitForSingleObject(state_->stop, 0) == WAIT_OBJECT_0) return sdkerrors::New("read password: stopped");
    char byte = 0;
    DWORD read = 0;
    if (!ReadFile(state_->input, &byte, 1, &read, nullptr) && GetLastError() != ERROR_BROKEN_PIPE) {
      return LastSystemError("read", "password");
    }
    if (read == 0) {
      if (line.empty()) return sdkerrors::New("read password: end of input");
      break;
    }
    if (byte == '\n') break;
    line += byte;
  }
  if (console) line = Narrow(typed);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace pelmora::platform
