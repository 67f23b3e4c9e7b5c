#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace pelmora::testing {

// What the last action of a test tree saw.
struct Recorded {
  std::string commandPath;
  std::vector<std::string> args;
  std::map<std::string, std::string> flagTexts;  // every flag the command sees
  std::map<std::string, bool> changed;
};

struct TestTree {
  std::unique_ptr<cli::Command> root;
  std::shared_ptr<Recorded> recorded;
};

// A tree shaped like the program's: nested groups, leaves with every flag
// kind and argument rule, and the help and completion commands.
TestTree NewTestTree(std::ostream& out, std::ostream& err);

}  // namespace pelmora::testing
