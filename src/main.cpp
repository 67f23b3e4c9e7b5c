#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "cli/usage.h"
#include "commands/root.h"
#include "ctx/context.h"
#include "platform/broken_pipe.h"
#include "signals/signals.h"

namespace {

// The self-update reads this output from a downloaded executable, so it must
// stay exactly the version and one line feed.
bool isVersionQuery(int argc, char** argv) {
  if (argc != 2) return false;
  std::string arg = argv[1];
  return arg == "-V" || arg == "--sdk-version";
}

// Output that never arrived (a full disk, a reader that went away) fails the
// run like any other error. The system's reason is gone by now: the stream
// keeps only that a write failed.
pelmora::sdkerrors::Error outputWritten() {
  if (std::cout.flush() && std::fflush(stdout) == 0 && !std::ferror(stdout)) return {};
  return pelmora::sdkerrors::New("write standard output: failed");
}

int run(int argc, char** argv) {
  if (isVersionQuery(argc, argv)) {
    std::cout << pelmora::buildinfo::Version() << "\n" << std::flush;
    return std::cout ? 0 : 1;
  }
  auto [context, handler] = pelmora::signals::NotifyContext(pelmora::ctx::Context::Background());
  auto root = pelmora::commands::NewRootCommand(std::cin, std::cout, std::cerr);
  pelmora::sdkerrors::Error err = root->Execute(context, std::vector<std::string>(argv + 1, argv + argc));
  if (!err) err = outputWritten();
  if (err) {
    pelmora::cli::ReportError(err, std::cerr);
    return 1;
  }
  handler.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Failures travel as error values; an exception that escapes anyway still
  // ends the run with the one failure status and a readable line.
  // A closed output pipe is then an error to report, not the end of the
  // process in the middle of an upload.
  pelmora::platform::IgnoreBrokenPipe();
  try {
    return run(argc, argv);
  } catch (const std::exception& exception) {
    std::cerr << "[pelmora] " << exception.what() << std::endl;
    return 1;
  }
}
