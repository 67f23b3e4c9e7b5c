// A stand-in for a system program in the tests: writes the arguments it was
// given, one per line, to "<its own path>.args", so a test sees that it ran
// and how.
#include <string>

#include "platform/files.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  auto self = pelmora::platform::ExecutablePath();
  if (!self) return 2;
  std::string record;
  for (const auto& argument : pelmora::platform::CommandLineArguments(argc, argv)) record += argument + "\n";
  auto file = pelmora::platform::OutputFile::Open(*self + ".args", pelmora::platform::Existing::Truncate, 0600);
  if (!file || (*file)->Write(record) || (*file)->Close()) return 1;
  return 0;
}
