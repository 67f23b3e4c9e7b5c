// Runs the test tree as a program, so the completion scripts can call it.
#include <iostream>

#include "test_tree.h"

int main(int argc, char** argv) {
  auto tree = pelmora::testing::NewTestTree(std::cout, std::cerr);
  auto err = tree.root->Execute({}, std::vector<std::string>(argv + 1, argv + argc));
  if (err) std::cerr << err.Message() << "\n";
  return err ? 1 : 0;
}
