#include "support/files.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace pelmora::testsupport {

namespace {

// One of 2^64 values for each 8-byte block, so no two blocks of a test file repeat.
std::uint64_t mixed(std::uint64_t block, unsigned seed) {
  std::uint64_t x = block + (static_cast<std::uint64_t>(seed) << 40) + 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// A fixture that silently failed to write would fail the test far from the cause.
void checkWritten(const std::ofstream& out, const std::filesystem::path& path) {
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes `bytes` to the file that `opened` names, `path` in another form.
void writeBytes(const std::filesystem::path& opened, const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(opened, std::ios::binary);
  out << bytes;
  out.close();
  checkWritten(out, path);
}

// Windows paths are wide, and "\\?\" in front of an absolute one keeps its
// names as they are; a POSIX path is taken as it stands already.
std::filesystem::path verbatimForm(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    std::wstring verbatim = L"\\\\?\\" + path.wstring();
    std::replace(verbatim.begin(), verbatim.end(), L'/', L'\\');
    return verbatim;
  }
  return path;
}

void fillPattern(std::string& into, std::int64_t offset, unsigned seed) {
  for (size_t i = 0; i < into.size(); ++i) {
    auto at = static_cast<std::uint64_t>(offset) + i;
    into[i] = static_cast<char>(mixed(at / 8, seed) >> (8 * (at % 8)));
  }
}

}  // namespace

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& bytes,
                                std::optional<std::filesystem::perms> mode) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  writeBytes(path, path, bytes);
  if (mode) std::filesystem::permissions(path, *mode);
  return path;
}

std::filesystem::path WriteFileVerbatim(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  writeBytes(verbatimForm(path), path, bytes);
  return path;
}

std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

std::string PatternBytes(std::int64_t size, unsigned seed) {
  std::string bytes(static_cast<size_t>(size), '\0');
  fillPattern(bytes, 0, seed);
  return bytes;
}

void WritePatternFile(const std::filesystem::path& path, std::int64_t size, unsigned seed) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (std::int64_t offset = 0; offset < size; offset += static_cast<std::int64_t>(block.size())) {
    block.resize(static_cast<size_t>(std::min<std::int64_t>(1 << 20, size - offset)));
    fillPattern(block, offset, seed);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  out.close();
  checkWritten(out, path);
}

}  // namespace pelmora::testsupport
