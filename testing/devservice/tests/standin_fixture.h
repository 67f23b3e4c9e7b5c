#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace pelmora::demotest {

testsupport::ProcessSpec standInSpec(const std::vector<std::string>& args);

// A running pelmora-dev-service and what it printed on start.
struct StandIn {
  std::unique_ptr<testsupport::Process> process;
  std::string baseURL;
  std::string project;
  std::string token;
};

// Starts stand-ins on a data directory of the test's own.
class StandInTest : public ::testing::Test {
 protected:
  std::filesystem::path dataDir() const { return scratch_ / "data"; }
  StandIn start(const std::vector<std::string>& extra = {});

  testsupport::TempDir scratch_;
};

}  // namespace pelmora::demotest
