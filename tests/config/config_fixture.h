#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace pelmora::config {

inline constexpr const char* defaultURL = "https://pelmora.dev";

// A temporary home folder with no configuration variables set.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() { environment.Isolate(home.Path()); }
  std::filesystem::path clientFile() const { return home.Path() / ".pelmora" / "config.json"; }
  std::filesystem::path legacyFile() const { return home.Path() / ".dovrel" / "config.json"; }

  testsupport::TempDir home;
  testsupport::ScopedEnvironment environment;
};

}  // namespace pelmora::config
