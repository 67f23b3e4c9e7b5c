#include <iostream>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "cli/root.h"
#include "cli/usage.h"
#include "ctx/context.h"
#include "sdkerrors/values.h"
#include "signals/signals.h"

namespace {

// The self-update reads this output from a downloaded executable, so it must
// stay exactly the version and one line feed.
bool isVersionQuery(int argc, char** argv) {
  if (argc != 2) return false;
  std::string arg = argv[1];
  return arg == "-V" || arg == "--sdk-version";
}

void reportError(const pelmora::sdkerrors::Error& err) {
  if (pelmora::cli::RenderUsageError(err, std::cerr)) return;
  std::string text = err.Message();
  if (text.rfind("[pelmora]", 0) != 0) text = "[pelmora] " + text;
  std::cerr << text << "\n";
  std::string logPath = pelmora::sdkerrors::GetLogPath(err);
  if (!logPath.empty()) std::cerr << "[pelmora] Log: " << logPath << "\n";
  std::cerr << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  if (isVersionQuery(argc, argv)) {
    std::cout << pelmora::buildinfo::Version() << "\n" << std::flush;
    return std::cout ? 0 : 1;
  }
  auto [context, handler] = pelmora::signals::NotifyContext(pelmora::ctx::Context::Background());
  auto root = pelmora::cli::NewRootCommand(std::cin, std::cout, std::cerr);
  pelmora::sdkerrors::Error err = root->Execute(context, std::vector<std::string>(argv + 1, argv + argc));
  if (err) {
    reportError(err);
    return 1;
  }
  handler.Stop();
  return 0;
}
