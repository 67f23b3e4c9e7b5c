#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "support/files.h"

namespace pelmora::testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::filesystem::path& relative, const std::string& bytes) const {
  return WriteFile(path_ / relative, bytes);
}

}  // namespace pelmora::testsupport
