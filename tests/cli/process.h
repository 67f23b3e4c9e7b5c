#pragma once

#include <string>
#include <vector>

namespace pelmora::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string input;                 // written to standard input, then closed
  std::vector<std::string> setEnv;   // "NAME=value" entries that replace or add
  std::string workDir;               // "" keeps the current one
};

// Runs a program to its end and collects its output.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace pelmora::testing
