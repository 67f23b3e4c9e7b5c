// explorer.exe for the tests: starts the program its arguments name, as the
// desktop's file explorer starts what a user double-clicks, and ends with the
// program's exit code.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/wide.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments = pelmora::platform::CommandLineArguments(argc, argv);
  if (arguments.empty()) return 2;
  std::string program = arguments.front();
  arguments.erase(arguments.begin());
  std::wstring commandLine = pelmora::platform::Widen(pelmora::platform::WindowsCommandLine(program, arguments));

  // The program writes to this launcher's own outputs.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    return 127;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<int>(code);
}
