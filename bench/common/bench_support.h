#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace pelmora::bench {

inline constexpr double mebibyte = 1024.0 * 1024.0;
inline constexpr double gibibyte = 1024.0 * mebibyte;

// A scratch directory removed on every way out.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Random bytes (the same for the same seed) written a block at a time, so
// the file is never in memory.
void WriteRandomFile(const std::filesystem::path& path, std::int64_t size, std::uint64_t seed = 42);

// User plus system time.
double CPUSeconds(const rusage& usage);

// User plus system time a running process has used so far (its threads
// included), from /proc/<pid>/stat.
double ProcessCPUSeconds(pid_t pid);

}  // namespace pelmora::bench
