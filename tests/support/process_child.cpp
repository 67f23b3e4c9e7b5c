// A child for the runner's tests that behaves the same on every system. Its
// arguments are steps, done in order:
//   copy-input      standard input to standard output
//   cwd             prints the working folder
//   env NAME        prints the variable's value, empty when unset
//   record-env FILE writes every variable, "NAME=value" a line, to FILE and
//                   then the line "end" (for a child nobody reads from)
//   err TEXT        prints TEXT on standard error
//   sleep           waits ten minutes
//   exit CODE       ends with CODE
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  pelmora::platform::UseSystemConsole();
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    if (step == "copy-input") {
      std::copy(std::istreambuf_iterator<char>(std::cin), {}, std::ostreambuf_iterator<char>(std::cout));
      std::cout.flush();
    } else if (step == "cwd") {
      std::cout << std::filesystem::current_path().string() << std::endl;
    } else if (step == "env" && i + 1 < argc) {
      std::cout << pelmora::platform::EnvironmentValue(argv[++i]).value_or("") << std::endl;
    } else if (step == "record-env" && i + 1 < argc) {
      std::string entries;
      for (const auto& entry : pelmora::platform::EnvironmentEntries()) entries += entry + "\n";
      auto file = pelmora::platform::OutputFile::Open(argv[++i], pelmora::platform::Existing::Truncate, 0600);
      if (!file || (*file)->Write(entries + "end\n") || (*file)->Close()) return 1;
    } else if (step == "err" && i + 1 < argc) {
      std::cerr << argv[++i] << std::endl;
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::minutes(10));
    } else if (step == "exit" && i + 1 < argc) {
      return std::atoi(argv[++i]);
    } else {
      std::cerr << "process_child: unknown step " << step << std::endl;
      return 2;
    }
  }
  return 0;
}
