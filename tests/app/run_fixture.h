/*
 * Fixture for RunLoggedCommand tests. Each test gets a temporary home, and options() points the
 * configuration's home at its .pelmora folder with a fixed base URL. Whatever the command prints
 * goes to out.
 */
#pragma once

#include <filesystem>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "app/run.h"
#include "support/temp_dir.h"

namespace pelmora::app {

// Runs a logged command with its home in a fresh folder.
class RunLoggedCommandTest : public ::testing::Test {
 protected:
  RunOptions options() const {
    RunOptions options;
    options.Config.HomeDir = (home.Path() / ".pelmora").string();
    options.Config.BaseURL = "https://x.test/";
    options.BaseURL = options.Config.BaseURL;
    return options;
  }
  std::vector<std::filesystem::path> logFiles() const {
    std::vector<std::filesystem::path> files;
    auto logs = home.Path() / ".pelmora" / "logs";
    // A run that wrote no log leaves no logs folder, so this returns an empty list instead of
    // letting directory_iterator throw.
    if (!std::filesystem::exists(logs)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) files.push_back(entry.path());
    return files;
  }

  testsupport::TempDir home;
  std::ostringstream out;
};

}  // namespace pelmora::app
