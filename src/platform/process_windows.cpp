/*
 * Implements the process functions for Windows with Win32 calls, converting between UTF-8 and wide
 * strings at each boundary. ChildProcess::Start creates the program suspended, puts it in a job
 * object that ends its members when its handle closes, and then resumes it. ReadOutput reads the
 * pipe's read end, Wait waits on the process handle, and Kill ends the whole job. Started programs
 * get a fresh environment block built from this program's, without the withheld variables.
 * StartDetached looks a bare program name up on PATH alone before it creates the process.
 */
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <cwchar>
#include <cwctype>
#include <string_view>

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace pelmora::platform {

namespace {

// A handle closed on destruction.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  // Treats both null and INVALID_HANDLE_VALUE as empty, since Win32 calls return one or the other
  // on failure depending on the call.
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// The handle is inheritable, so it can serve as a standard handle of a child created with
// inheritance on. On failure it is INVALID_HANDLE_VALUE.
HANDLE inheritableNull(DWORD access) {
  SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                              .bInheritHandle = TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// A program named without a folder is looked up in the folders of PATH only.
// CreateProcess on its own would first try this program's folder and the
// current one, where anybody who can leave a file could plant one of that
// name.
sdkerrors::Result<std::wstring> programOnPath(const std::string& program) {
  std::wstring name = Widen(program);
  // A name containing a separator or a drive colon is used as given, with no search.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  // The first call returns the size including the terminator. The second returns the length
  // without it, so the resize drops the terminator.
  std::wstring folders(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  folders.resize(GetEnvironmentVariableW(L"PATH", folders.data(), static_cast<DWORD>(folders.size())));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    // SearchPathW adds ".exe" only when the name has no extension. When the buffer is too small,
    // it returns the size it needs, terminator included. With a 260-character buffer and a
    // 299-character path, it returns 300; the buffer grows to 300, and the retry returns 299.
    DWORD length = SearchPathW(folders.c_str(), name.c_str(), L".exe", static_cast<DWORD>(found.size()),
                               found.data(), nullptr);
    // Every failure of the search is reported as file not found.
    if (length == 0) return SystemError("start", program, ERROR_FILE_NOT_FOUND);
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);
  }
}

std::wstring lowered(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Whether "NAME=value" names a withheld variable, in any case. Entries such
// as "=C:=C:\work" (a drive's current folder) have an empty name.
bool withheld(std::wstring_view entry) {
  // The search starts at position 1, so a leading '=' is not taken as the end of the name. An
  // entry without '=' is compared whole.
  size_t equals = entry.find(L'=', 1);
  // Both sides are lowered with towlower, so the comparison ignores case.
  std::wstring name = lowered(std::wstring(entry.substr(0, equals)));
  for (std::string_view withheldName : WithheldVariables) {
    if (name == lowered(Widen(withheldName))) return true;
  }
  return false;
}

// This program's environment block less the withheld variables, for
// CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
std::wstring childEnvironment() {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated entries ended by an empty one. A null block leaves the
  // loop at once.
  for (const wchar_t* entry = own; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    if (withheld(entry)) continue;
    block.append(entry);
    block.push_back(L'\0');
  }
  if (own != nullptr) FreeEnvironmentStringsW(own);
  // The block ends with an empty entry; an empty block still needs both.
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

// argc and argv are ignored. The wide command line is parsed instead, and each argument is
// converted with Narrow. On a parse failure `wide` is null and `count` stays 0, so the result is
// empty.
std::vector<std::string> CommandLineArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

sdkerrors::Result<std::string> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, GetModuleFileNameW truncates the path and returns the buffer's
    // size, so a length equal to the size means doubling and retrying.
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return LastSystemError("executable path", "of this process");
    if (length < path.size()) {
      path.resize(length);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

// A running program's file cannot be replaced or renamed over.
bool RunningExecutableIsLocked() { return true; }

long CurrentProcessID() { return static_cast<long>(GetCurrentProcessId()); }

bool StartedFromExplorer() {
  // The snapshot is scanned twice, first for this process's parent ID and then for that parent's
  // executable name.
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return false;
  DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  // A parent ID of 0 means this process's own entry was not found.
  if (parent == 0) return false;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == parent) return lowered(entry.szExeFile) == L"explorer.exe";
  }
  return false;
}

struct ChildProcess::State {
  OwnedHandle process;
  OwnedHandle job;     // holds the program and everything it starts
  OwnedHandle output;  // read end of the program's standard output
  // Kept only for error messages.
  std::string program;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

sdkerrors::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& program,
                                                                     const std::vector<std::string>& arguments) {
  auto state = std::make_unique<State>();
  state->program = program;
  SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                              .bInheritHandle = TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return LastSystemError("start", program);
  state->output.reset(readEnd);
  // This process's copy of the write end closes when Start returns, so ReadFile sees a broken pipe
  // once every copy held by the child and its descendants has closed.
  OwnedHandle childOutput(writeEnd);
  // The read end is made non-inheritable, so the child does not hold it and cannot keep its own
  // output pipe open.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  OwnedHandle nullInput(inheritableNull(GENERIC_READ));
  OwnedHandle nullError(inheritableNull(GENERIC_WRITE));

  state->job.reset(CreateJobObjectW(nullptr, nullptr));
  if (state->job.get() == nullptr) return LastSystemError("start", program);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // When State is destroyed and the job handle closes, every process still in the job is ended.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(state->job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullInput.get();
  startup.hStdOutput = childOutput.get();
  startup.hStdError = nullError.get();
  PROCESS_INFORMATION started{};
  std::wstring line = Widen(WindowsCommandLine(program, arguments));
  std::wstring environment = childEnvironment();
  // Suspended until it is in the job, so nothing it starts escapes.
  if (!CreateProcessW(Widen(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                      &startup, &started)) {
    return LastSystemError("start", program);
  }
  state->process.reset(started.hProcess);
  OwnedHandle thread(started.hThread);
  if (!AssignProcessToJobObject(state->job.get(), started.hProcess)) {
    auto err = LastSystemError("start", program);
    // The program is still suspended here, so it ends before it runs. Returning destroys `state`
    // and closes its handles.
    TerminateProcess(started.hProcess, 1);
    return err;
  }
  ResumeThread(started.hThread);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::~ChildProcess() {
  Kill();
  // Only the reaping matters here; a destructor has no one to tell of a failed wait.
  (void)Wait();
}

sdkerrors::Result<std::string> ChildProcess::ReadOutput() {
  std::string output;
  char buffer[4096];
  for (;;) {
    DWORD length = 0;
    if (!ReadFile(state_->output.get(), buffer, sizeof buffer, &length, nullptr)) {
      // A broken pipe means every writer has closed, which is the normal end of the output.
      if (GetLastError() == ERROR_BROKEN_PIPE) return output;
      return LastSystemError("read output of", state_->program);
    }
    if (length == 0) return output;
    output.append(buffer, length);
  }
}

sdkerrors::Result<ExitStatus> ChildProcess::Wait() {
  // The process handle stays valid after the program exits, so Wait can be repeated. Signal is
  // always 0 on Windows.
  if (WaitForSingleObject(state_->process.get(), INFINITE) == WAIT_FAILED) {
    return LastSystemError("wait for", state_->program);
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(state_->process.get(), &code)) return LastSystemError("wait for", state_->program);
  return ExitStatus{.Code = static_cast<int>(code), .Signal = 0};
}

// Every process in the job ends with exit code 1, including those the program started.
void ChildProcess::Kill() { TerminateJobObject(state_->job.get(), 1); }

sdkerrors::Error StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // With STARTF_USESHOWWINDOW, SW_HIDE asks a windowed program to keep its first window hidden.
  // CREATE_NO_WINDOW below keeps a console program without a console.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started{};
  auto application = programOnPath(program);
  if (!application) return application.error();
  std::wstring line = Widen(WindowsCommandLine(program, arguments));
  std::wstring environment = childEnvironment();
  // A group of its own, so Ctrl+C at this console does not reach it.
  if (!CreateProcessW(application->c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                      nullptr, &startup, &started)) {
    return LastSystemError("start", program);
  }
  // Both handles are closed at once. The program keeps running, and nothing waits for it.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

sdkerrors::Error OpenBrowser(const std::string& url) {
  // rundll32 is resolved through PATH by StartDetached. Its url.dll entry point hands the URL to
  // the handler registered for its protocol.
  return StartDetached("rundll32", {"url.dll,FileProtocolHandler", url});
}

}  // namespace pelmora::platform
