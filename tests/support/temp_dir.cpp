#include "support/temp_dir.h"

#include <stdexcept>
#include <system_error>

#include "support/files.h"
#include "text/hex.h"

namespace pelmora::testsupport {

namespace {

std::string randomName() {
  auto suffix = text::RandomHex(6);
  if (!suffix) throw std::runtime_error(suffix.error().Message());
  return "pelmora-test-" + *suffix;
}

}  // namespace

TempDir::TempDir() {
  // A new name each try: creating a folder that exists fails, so no two tests share one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / randomName();
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::filesystem::path& relative, const std::string& bytes) const {
  return WriteFile(path_ / relative, bytes);
}

}  // namespace pelmora::testsupport
