/*
 * Provides the shared helpers for the benchmarks: a temporary directory that is deleted when it
 * goes out of scope, a deterministic random file writer, and CPU-time readers for the bench's own
 * rusage and for another running process. ScratchDir creates its directory with mkdtemp in the
 * constructor and removes the whole tree in the destructor. WriteRandomFile streams generated
 * words to disk one block at a time. The two CPU readers return seconds: one from a rusage, one
 * from /proc/<pid>/stat clock ticks.
 */
#include "common/bench_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <random>
#include <stdexcept>
#include <vector>

namespace pelmora::bench {

namespace {

// Folds a timeval into seconds, e.g. tv_sec 2 and tv_usec 500000 give 2.5.
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp needs the trailing XXXXXX; it overwrites them in place in the writable buffer from
  // data() and creates the directory with mode 0700.
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteRandomFile(const std::filesystem::path& path, std::int64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 generator(seed);
  // 128 << 10 words of 8 bytes each make a 1 MiB block.
  std::vector<std::uint64_t> block(128 << 10);
  for (std::int64_t written = 0; written < size;) {
    // Every pass draws a full block, even the last short one, so the bytes depend only on the seed
    // and the position in the file.
    for (auto& word : block) word = generator();
    // Only the last chunk is short, e.g. 2.5 MiB is written as 1, 1 and 0.5 MiB.
    auto chunk = std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), chunk);
    written += chunk;
  }
  // The stream's failure state is sticky, so a failed open or any failed write is caught by this
  // one check after the loop.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

double CPUSeconds(const rusage& usage) { return seconds(usage.ru_utime) + seconds(usage.ru_stime); }

double ProcessCPUSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are numbers.
  auto nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
  // Skipping ") " leaves the text starting at field 3, the state.
  std::istringstream fields(text.substr(nameEnd + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  // utime and stime are the 14th and 15th fields; the name was the 2nd.
  constexpr size_t utime = 14 - 3, stime = 15 - 3;
  if (values.size() <= stime) throw std::runtime_error("short /proc stat of process " + std::to_string(pid));
  // Field 14 lands at index 11 and field 15 at index 12.
  double ticks = std::stod(values[utime]) + std::stod(values[stime]);
  // Ticks become seconds, e.g. 250 ticks at 100 per second give 2.5 s.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace pelmora::bench
