// A stand-in for a system program in the tests: writes its environment,
// "NAME=value" a line, to "<its own path>.env", then the arguments it was
// given, one per line, to "<its own path>.args", so a test sees that it ran
// and how.
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

bool writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string record;
  for (const auto& line : lines) record += line + "\n";
  auto file = pelmora::platform::OutputFile::Open(path, pelmora::platform::Existing::Truncate, 0600);
  return file && !(*file)->Write(record) && !(*file)->Close();
}

}  // namespace

int main(int argc, char** argv) {
  auto self = pelmora::platform::ExecutablePath();
  if (!self) return 2;
  if (!writeLines(*self + ".env", pelmora::platform::EnvironmentEntries())) return 1;
  if (!writeLines(*self + ".args", pelmora::platform::CommandLineArguments(argc, argv))) return 1;
  return 0;
}
