#pragma once

#include <filesystem>
#include <string>

namespace pelmora::testsupport {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
  // Writes `bytes` to a file below the folder, making the folders between; its path.
  std::filesystem::path Write(const std::filesystem::path& relative, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace pelmora::testsupport
