#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/wide.h"
#include "support/environment.h"
#include "support/process.h"

namespace pelmora::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(platform::LastSystemError(what, "").Message()); }

void closeHandle(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

// A pipe whose `childEnd` the child inherits and whose other end stays here.
void makePipe(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                              .bInheritHandle = TRUE};
  if (!CreatePipe(&read, &write, &inherit, 0)) fail("CreatePipe");
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
}

std::wstring upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// "NAME=value" entries, each ended by a NUL, and a NUL after the last. The
// system wants them sorted by name regardless of case.
std::wstring environmentBlock(const std::map<std::string, std::string>& extra) {
  std::vector<std::wstring> entries;
  for (const auto& entry : ChildEnvironment(extra)) entries.push_back(platform::Widen(entry));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return upper(a.substr(0, a.find(L'='))) < upper(b.substr(0, b.find(L'=')));
  });
  std::wstring block;
  for (const auto& entry : entries) block += entry + L'\0';
  return block + L'\0';
}

}  // namespace

struct Process::Native {
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // holds the child and everything it starts
  HANDLE input = nullptr;
  HANDLE outputs[2] = {nullptr, nullptr};

  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() {
    for (HANDLE* handle : {&process, &job, &input, &outputs[0], &outputs[1]}) closeHandle(*handle);
  }
};

Process::Process(const ProcessSpec& spec)
    : native_(std::make_unique<Native>()), deadline_(Clock::now() + spec.timeLimit), terminal_(spec.terminal) {
  if (spec.terminal) throw std::logic_error("a pseudo-terminal for the child is POSIX only");
  HANDLE childEnds[3] = {nullptr, nullptr, nullptr};
  makePipe(childEnds[0], native_->input, true);
  makePipe(native_->outputs[0], childEnds[1], false);
  makePipe(native_->outputs[1], childEnds[2], false);

  native_->job = CreateJobObjectW(nullptr, nullptr);
  if (native_->job == nullptr) fail("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(native_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childEnds[0];
  startup.hStdOutput = childEnds[1];
  startup.hStdError = childEnds[2];
  std::vector<std::string> arguments(spec.args.begin() + 1, spec.args.end());
  std::wstring line = platform::Widen(platform::WindowsCommandLine(spec.args.at(0), arguments));
  std::wstring environment = environmentBlock(spec.env);
  std::wstring workingDir = platform::Widen(spec.workingDir);
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so nothing it starts escapes.
  bool ran = CreateProcessW(platform::Widen(spec.args[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                            workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &started);
  auto reason = ran ? sdkerrors::Error() : platform::LastSystemError("start", spec.args[0]);
  for (HANDLE& end : childEnds) closeHandle(end);
  if (!ran) {
    // As a POSIX child that cannot exec.
    errors_ = reason.Message() + "\n";
    exitCode_ = 127;
    ended_ = true;
    return;
  }
  native_->process = started.hProcess;
  if (!AssignProcessToJobObject(native_->job, started.hProcess)) {
    TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    fail("AssignProcessToJobObject");
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  openOutputs_ = 2;
  for (size_t stream = 0; stream < 2; ++stream) collectors_.emplace_back([this, stream] { collect(stream); });
  reaper_ = std::thread([this] { reap(); });
}

Process::~Process() {
  {
    std::lock_guard lock(mu_);
    if (!ended_) killAll();
  }
  if (reaper_.joinable()) reaper_.join();
  for (auto& collector : collectors_) collector.join();
}

void Process::collect(size_t stream) {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(native_->outputs[stream], buffer, sizeof buffer, &got, nullptr) && got > 0) {
    received(stream, buffer, got);
  }
  outputEnded();
}

void Process::reap() {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  if (WaitForSingleObject(native_->process, static_cast<DWORD>(std::max<long long>(left, 0))) == WAIT_TIMEOUT) {
    // Also ends a write that waits for a child that does not read.
    std::lock_guard lock(mu_);
    timedOut_ = true;
    killAll();
  }
  WaitForSingleObject(native_->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(native_->process, &code);
  bool killed = false;
  {
    std::lock_guard lock(mu_);
    killed = timedOut_;
  }
  childEnded(killed ? -1 : static_cast<int>(code));
}

void Process::killAll() { TerminateJobObject(native_->job, 1); }

// Killing the job closes every output it held; nothing else holds them.
void Process::wakeCollectors() {}

void Process::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size() && native_->input != nullptr) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 16));
    if (!::WriteFile(native_->input, text.data() + done, chunk, &wrote, nullptr)) {
      DWORD code = GetLastError();
      // The child ended or closed its input: what it did not read is lost, as on POSIX.
      if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) return;
      fail("write to the child");
    }
    done += wrote;
  }
}

void Process::CloseInput() { closeHandle(native_->input); }

void Process::Signal(int) {
  throw std::logic_error("Windows programs get no signals: a test that interrupts a child is POSIX only");
}

void Process::ResizeTerminal(int) { throw std::logic_error("a pseudo-terminal for the child is POSIX only"); }
void Process::SignalTaken(int signal) { Signal(signal); }

}  // namespace pelmora::testsupport
