#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "cli/usage.h"
#include "commands/root.h"
#include "ctx/context.h"
#include "platform/broken_pipe.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "signals/signals.h"

namespace {

// The self-update reads this output from a downloaded executable, so it must
// stay exactly the version and one line feed.
bool isVersionQuery(const std::vector<std::string>& arguments) {
  return arguments.size() == 1 && (arguments[0] == "-V" || arguments[0] == "--sdk-version");
}

// A double click in the file explorer opens a console that closes as soon
// as the program ends; the text stays long enough to be read.
int refuseDesktopStart() {
  std::cout << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n" << std::flush;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return 1;
}

// Output that never arrived (a full disk, a reader that went away) fails the
// run like any other error. The system's reason is gone by now: the stream
// keeps only that a write failed.
pelmora::sdkerrors::Error outputWritten() {
  if (std::cout.flush() && std::fflush(stdout) == 0 && !std::ferror(stdout)) return {};
  return pelmora::sdkerrors::New("write standard output: failed");
}

int run(const std::vector<std::string>& arguments) {
  if (isVersionQuery(arguments)) {
    std::cout << pelmora::buildinfo::Version() << "\n" << std::flush;
    return std::cout ? 0 : 1;
  }
  if (pelmora::platform::StartedFromExplorer()) return refuseDesktopStart();
  auto watch = pelmora::signals::NotifyContext(pelmora::ctx::Context::Background());
  if (!watch) {
    pelmora::cli::ReportError(watch.error(), std::cerr);
    return 1;
  }
  auto& [context, handler] = *watch;
  auto root = pelmora::commands::NewRootCommand(std::cin, std::cout, std::cerr);
  pelmora::sdkerrors::Error err = root->Execute(context, arguments);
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
  pelmora::platform::UseSystemConsole();
  // A closed output pipe is an error to report, not the end of the process in
  // the middle of an upload.
  pelmora::platform::IgnoreBrokenPipe();
  // Failures travel as error values; an exception that escapes anyway still
  // ends the run with the one failure status and a readable line.
  try {
    return run(pelmora::platform::CommandLineArguments(argc, argv));
  } catch (const std::exception& exception) {
    std::cerr << "[pelmora] " << exception.what() << std::endl;
    return 1;
  }
}
